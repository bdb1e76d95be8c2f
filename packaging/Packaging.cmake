# Debian packages made by CPack: tavrin-ime (the Fcitx5 addon, its descriptions, the
# dictionary), tavrin-tools (the command-line programs) and ostrel (the companion, its systemd user
# unit and autostart entry). `scripts/package` builds them into build/packages/.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "Tavrin developers")
set(CPACK_PACKAGE_CONTACT "Tavrin developers <dev@tavrin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ime tools ostrel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tavrin.invalid/")
# Files written under /usr as root, whatever the umask of the machine that builds them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_IME_PACKAGE_NAME tavrin-ime)
set(CPACK_DEBIAN_IME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_IME_PACKAGE_DEPENDS "fcitx5")
# fcitx5-config-qt adds Tavrin to a group; im-config makes fcitx5 the session's framework.
set(CPACK_DEBIAN_IME_PACKAGE_RECOMMENDS
    "ostrel, fcitx5-frontend-gtk3, fcitx5-frontend-qt5, fonts-noto-cjk, fcitx5-config-qt, im-config")
# The Sentence setting's language model (the addon runs without it, as with the setting off).
set(CPACK_DEBIAN_IME_PACKAGE_SUGGESTS "libime-data-language-model")
set(CPACK_COMPONENT_IME_DESCRIPTION
    "Chinese pinyin input method with live translation for Fcitx5\nTavrin turns typed pinyin into Chinese with its own pinyin engine and candidate\npanel, while the companion application Ostrel translates the composition live,\nso that Return can commit Russian or English instead of the Chinese. Tab swaps\na fresh commit for another language, Alt+R drafts replies to a customer's\nmessage from the clipboard, and a tap of Shift switches to Latin typing.\n.\nThis package holds the Fcitx5 addon and the pinyin dictionary.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tavrin-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS
    "tesseract-ocr-chi-sim, tesseract-ocr-chi-tra, tesseract-ocr-eng, tesseract-ocr-rus")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "libime-data-language-model")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line helpers of the Tavrin typing aid\nkovit: global hotkeys, mouse-selection reports, synthetic input and text\nrecognition on command, over a line protocol on standard input and output.\nlirsa: text recognition of an image file, as JSON.\nnomet: a Traditional to Simplified Chinese line filter.\ntavrin-pinyin: the pinyin engine on the command line.\ntavrin-try: the input method in a terminal.\ntavrin-panel-render: the candidate panel from a JSON model to a PNG.")

set(CPACK_DEBIAN_OSTREL_PACKAGE_NAME ostrel)
set(CPACK_DEBIAN_OSTREL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_OSTREL_PACKAGE_RECOMMENDS "tavrin-ime")
# kovit and nomet are its children; Qt draws through the xcb platform plugin, a plugin no
# library links.
set(CPACK_DEBIAN_OSTREL_PACKAGE_DEPENDS "tavrin-tools (= ${PROJECT_VERSION}), qt6-qpa-plugins")
# The autostart entry lives in /etc: the user's edits to it survive an upgrade.
set(CPACK_DEBIAN_OSTREL_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/ostrel/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_OSTREL_DESCRIPTION
    "translation companion of the Tavrin input method\nOstrel answers the Tavrin input method on 127.0.0.1: live translation of the\ntext being typed, replies to a customer's message, the user's terms and\nphrases. It translates through a model server the user runs: an\nOpenAI-compatible chat server (Ollama, llama.cpp's server, hosted services) or\nLibreTranslate. It holds no model itself.\n.\nOn the desktop it sits in the tray: hotkeys translate the selected text\nin a popup, draft replies to a customer's message and paste the chosen one,\nor replace selected Chinese by its translation.")

# Every package carries the licence and a changelog, as Debian's policy asks.
set(_tavrin_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP _tavrin_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_tavrin_changelog}
     "tavrin (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Packaged from the source tree.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${_tavrin_date}\n")
execute_process(COMMAND gzip -9nf ${_tavrin_changelog})
foreach(component ime tools ostrel)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_tavrin_changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# Manual pages, made by help2man from each program's --help at build time, so that the page
# and the program cannot disagree. Without help2man (scripts/install-deps installs it) the
# build goes on without them; a sanitizer's build makes none (its leak report at exit would
# fail the build).
find_program(TAVRIN_HELP2MAN help2man)
if(TAVRIN_HELP2MAN AND TAVRIN_SANITIZE STREQUAL "")
  set(_tavrin_man_pages)
  foreach(entry
      "tavrin-try|tools|the Tavrin input method in a terminal"
      "tavrin-pinyin|tools|the Tavrin pinyin engine on the command line"
      "tavrin-panel-render|tools|draw the Tavrin candidate panel from a JSON model to a PNG"
      "nomet|tools|Traditional to Simplified Chinese line filter"
      "lirsa|tools|recognise the text lines of an image, as JSON"
      "kovit|tools|global hotkey, selection and synthetic input agent for X11"
      "ostrel|ostrel|translation companion of the Tavrin input method")
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 program)
    list(GET fields 1 component)
    list(GET fields 2 summary)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${TAVRIN_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
              --name=${summary} --output=${page} $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${program}
      COMMENT "Manual page of ${program}"
      VERBATIM)
    list(APPEND _tavrin_man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  add_custom_target(tavrin_man_pages ALL DEPENDS ${_tavrin_man_pages})
elseif(NOT TAVRIN_HELP2MAN)
  message(STATUS "help2man not found: no manual pages")
endif()

include(CPack)

# Every program answers --help, the source of its manual page.
if(BUILD_TESTING)
  add_test(NAME tavrin_programs_help
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-help.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(tavrin_programs_help PROPERTIES LABELS "packaging" TIMEOUT 120)
endif()

# The packages made from this tree, unpacked, checked, linted and run in the real fcitx5.
if(BUILD_TESTING AND TAVRIN_SANITIZE STREQUAL "")
  add_test(NAME tavrin_packages
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/test-packages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(tavrin_packages PROPERTIES LABELS "packaging;e2e" TIMEOUT 600
                       ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND};CMAKE=${CMAKE_COMMAND}")
endif()
