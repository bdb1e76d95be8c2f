/*
 * Passes the arguments, standard streams and default dictionary path to runPinyinCli, whose result
 * becomes the exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "common/data_files.h"
#include "engine/cli/pinyin_cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tavrin::engine::runPinyinCli(args, tavrin::findDataFile("tavrin/pinyin.dict"), std::cin,
                                        std::cout, std::cerr);
}
