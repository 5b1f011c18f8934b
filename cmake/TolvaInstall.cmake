# Install layout of the SDK's programs, in the GNU directories:
#   bin/tolva-pack                      the packaging tool
#   libexec/tolva/tolva-launcher        the launcher image packages start with
#   libexec/tolva/tolva-console         the console front-end (and uninstaller)
# tolva-pack --default-launcher finds the image by its path relative to
# tolva-pack's own folder, so a moved prefix keeps working.
set(TOLVA_LAUNCHER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/tolva)
file(RELATIVE_PATH TOLVA_LAUNCHER_FROM_BIN
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tolva/tolva-launcher)
file(RELATIVE_PATH TOLVA_LIBEXEC_FROM_BIN
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tolva)
target_compile_definitions(tolva-pack PRIVATE
  TOLVA_LAUNCHER_FROM_BIN="${TOLVA_LAUNCHER_FROM_BIN}"
  TOLVA_LIBEXEC_FROM_BIN="${TOLVA_LIBEXEC_FROM_BIN}/")

install(TARGETS tolva-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tolva-launcher RUNTIME DESTINATION ${TOLVA_LAUNCHER_INSTALL_DIR})
# The SDK's front-ends, which tolva-pack --product packs by default.
install(TARGETS tolva-console RUNTIME DESTINATION ${TOLVA_LAUNCHER_INSTALL_DIR})
if(TARGET tolva-gtk)
  install(TARGETS tolva-gtk RUNTIME DESTINATION ${TOLVA_LAUNCHER_INSTALL_DIR})
endif()
