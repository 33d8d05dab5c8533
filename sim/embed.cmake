# Writes a C++ source that holds the bytes of INPUT as sim::CameraDescription().
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){24}" "\\0\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from camera.xml; do not edit.\n#include \"sim/description.h\"\n\nnamespace sim {\nnamespace {\nconst char kDescription[] = {\n${bytes}0};\n}\nstd::string_view CameraDescription() { return {kDescription, ${size}}; }\n} // namespace sim\n")
