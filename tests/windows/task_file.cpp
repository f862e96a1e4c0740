#include "task_file.h"

#include <iconv.h>

#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

namespace tna::testing {

std::optional<std::string> DecodeUtf16File(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xff\xfe") != 0) return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in = bytes.substr(2);
  std::string out(in.size() * 2 + 16, '\0');
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

boost::property_tree::ptree ParseXml(const std::string& xml) {
  std::istringstream in(xml);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree);
  return tree;
}

}  // namespace tna::testing
