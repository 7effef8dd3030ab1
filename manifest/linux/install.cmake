# What `cmake --install` puts into a per-user prefix (~/.local by default through
# scripts/install.sh) beside the program: the desktop entry, which registers the
# program for "tallowin:" links, and the icons in the hicolor theme.
set(desktop_id com.halvernstoke.tallowin)
set(desktop_template ${CMAKE_CURRENT_LIST_DIR}/${desktop_id}.desktop.in)

# The entry names the program by its installed path, which is known only when
# installing (the prefix may be given then).
install(CODE "
  set(program \"\${CMAKE_INSTALL_PREFIX}/bin/corvane\")
  configure_file(\"${desktop_template}\" \"${CMAKE_CURRENT_BINARY_DIR}/${desktop_id}.desktop\" @ONLY)
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${desktop_id}.desktop DESTINATION share/applications)

foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps RENAME ${desktop_id}.png)
endforeach()
