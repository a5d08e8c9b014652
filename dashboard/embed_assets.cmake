# Writes the page's files into a C++ source as byte arrays, so the program
# serves them from its own memory and never from a folder.
# Usage: cmake -DOUTPUT=assets_data.cpp -DASSETS="a.html|b.css" -P embed_assets.cmake
set(_types_html "text/html; charset=utf-8")
set(_types_css "text/css; charset=utf-8")
set(_types_js "text/javascript; charset=utf-8")
set(_types_svg "image/svg+xml")

string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(_arrays "")
set(_entries "")
set(_index 0)
foreach(_asset IN LISTS ASSETS)
  get_filename_component(_name ${_asset} NAME)
  get_filename_component(_extension ${_asset} LAST_EXT)
  string(SUBSTRING "${_extension}" 1 -1 _extension)
  if(NOT DEFINED _types_${_extension})
    message(FATAL_ERROR "embed_assets: no content type for ${_name}")
  endif()
  file(READ ${_asset} _hex HEX)
  string(LENGTH "${_hex}" _digits)
  math(EXPR _size "${_digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char kAsset${_index}[] = {\n${_bytes}0};\n")
  string(APPEND _entries
    "    {\"/${_name}\", \"${_types_${_extension}}\", {reinterpret_cast<const char*>(kAsset${_index}), ${_size}}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

file(WRITE ${OUTPUT}.new "// Made by dashboard/embed_assets.cmake from dashboard/assets/.\n\
#include \"dashboard/assets.h\"\n\nnamespace flashdesk::dashboard {\nnamespace {\n\n${_arrays}\n\
}  // namespace\n\nconst std::vector<Asset>& Assets() {\n  static const std::vector<Asset> assets = {\n${_entries}  };\n\
  return assets;\n}\n\n}  // namespace flashdesk::dashboard\n")
# Touch the source only when it changed, so an unchanged page builds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
