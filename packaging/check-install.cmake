# Installs the build into a scratch prefix and checks the tree: every file a desktop
# needs is in its usual place (PNG icons of the size their folder says) and nothing
# else is there.
#   cmake -DBUILD_DIR=.. -DPREFIX=.. -DAPP_ID=.. -DICON_SIZES=".." -P check-install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(expected
  bin/QLX
  share/applications/${APP_ID}.desktop
  share/metainfo/${APP_ID}.metainfo.xml
  share/icons/hicolor/scalable/apps/${APP_ID}.svg
  share/man/man1/QLX.1.gz
  share/quellix/com.png
  share/quellix/config.ini
  share/quellix/HelpEn.pdf
  share/quellix/HelpCh.pdf
  share/quellix/quellix_zh.qm
  share/quellix/plant.sql
  share/doc/quellix/copyright
  share/doc/quellix/changelog.gz
  share/lintian/overrides/quellix)
foreach(size ${ICON_SIZES})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()

set(root ${PREFIX})
file(GLOB_RECURSE installed RELATIVE ${root} LIST_DIRECTORIES false ${root}/*)
if(NOT installed)
  message(FATAL_ERROR "Nothing was installed under ${root}")
endif()
set(missing ${expected})
list(REMOVE_ITEM missing ${installed})
set(extra ${installed})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "Installed tree differs.\n  missing: ${missing}\n  not expected: ${extra}")
endif()

foreach(path ${expected})
  file(SIZE ${root}/${path} bytes)
  if(bytes EQUAL 0)
    message(FATAL_ERROR "${path} is empty")
  endif()
endforeach()

# A PNG's width and height are the two 32-bit numbers after its IHDR tag.
foreach(size ${ICON_SIZES})
  set(png ${root}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  file(READ ${png} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 24 8 tag)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  if(NOT tag STREQUAL "49484452" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png}: not a ${size}x${size} PNG (${width}x${height})")
  endif()
endforeach()
