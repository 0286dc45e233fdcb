# Run by `cmake --install`: writes the menu entry with the installed program's full path
# (a user install goes to ~/.local/bin, which not every session has on its PATH), then
# refreshes the desktop's caches of entries and icons when their tools are there.
# Expects VORLITH_DESKTOP_ENTRY, VORLITH_INSTALL_BINDIR and VORLITH_INSTALL_DATADIR.
foreach(folder_variable VORLITH_INSTALL_BINDIR VORLITH_INSTALL_DATADIR)
  if(NOT IS_ABSOLUTE "${${folder_variable}}")
    set(${folder_variable} "${CMAKE_INSTALL_PREFIX}/${${folder_variable}}")
  endif()
endforeach()

file(READ "${VORLITH_DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nExec=Vorlith\n" "\nExec=${VORLITH_INSTALL_BINDIR}/Vorlith\n" entry "${entry}")
string(REGEX REPLACE "\nTryExec=Vorlith\n" "\nTryExec=${VORLITH_INSTALL_BINDIR}/Vorlith\n" entry "${entry}")
set(applications "$ENV{DESTDIR}${VORLITH_INSTALL_DATADIR}/applications")
file(MAKE_DIRECTORY "${applications}")
message(STATUS "Installing: ${applications}/vorlith.desktop")
file(WRITE "${applications}/vorlith.desktop" "${entry}")

find_program(update_desktop_database update-desktop-database)
if(update_desktop_database)
  execute_process(COMMAND "${update_desktop_database}" -q "${applications}")
endif()
find_program(gtk_update_icon_cache gtk-update-icon-cache)
set(icons "$ENV{DESTDIR}${VORLITH_INSTALL_DATADIR}/icons/hicolor")
if(gtk_update_icon_cache AND EXISTS "${icons}/index.theme")
  execute_process(COMMAND "${gtk_update_icon_cache}" -q -t "${icons}")
endif()
