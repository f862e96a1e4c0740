# Appended to the top CMakeLists.txt of a copy of the tree by bench/export/protobuf_footprint.sh:
# tna_export encodes through the protobuf library's lite runtime, linked statically.
set(Protobuf_USE_STATIC_LIBS ON)
find_package(Protobuf REQUIRED)
set(_tna_pb ${CMAKE_BINARY_DIR}/protobuf-variant)
file(MAKE_DIRECTORY ${_tna_pb})
add_custom_command(
  OUTPUT ${_tna_pb}/remote_write.pb.cc ${_tna_pb}/remote_write.pb.h
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} --cpp_out=${_tna_pb} -I ${CMAKE_SOURCE_DIR}/bench/export/variant
          ${CMAKE_SOURCE_DIR}/bench/export/variant/remote_write.proto
  DEPENDS ${CMAKE_SOURCE_DIR}/bench/export/variant/remote_write.proto)
target_sources(tna_export PRIVATE ${_tna_pb}/remote_write.pb.cc)
target_include_directories(tna_export PRIVATE ${_tna_pb})
target_link_libraries(tna_export PUBLIC ${Protobuf_LITE_LIBRARY} Threads::Threads)
