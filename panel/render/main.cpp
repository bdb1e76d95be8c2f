/*
 * Passes the arguments after the program name to runPanelRender and exits with its result.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "panel/render/panel_render.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tavrin::panel::runPanelRender(args, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1);
}
