// tavrin-make-dictionary: builds pinyin.dict from a word list (see dictionary_maker.h).
//
// Usage: tavrin-make-dictionary WORD_LIST OUTPUT

#include <iostream>
#include <string>
#include <vector>

#include "engine/tools/dictionary_maker.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tavrin::engine::runMakeDictionary(args, std::cout, std::cerr);
}
