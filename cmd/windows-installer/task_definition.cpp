#include "task_definition.h"

#include <cstdint>

#include "base/utf8.h"

namespace tna::installer {

namespace {

void AppendUnit(std::string& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xff);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LogonTaskXml(const LogonTask& task) {
  const std::string user = EscapeXml(task.user);
  // The program is quoted as the scheduler's own tool stores it; Windows paths hold no quotes.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" "
         "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <Triggers>\r\n"
         "    <LogonTrigger>\r\n"
         "      <Enabled>true</Enabled>\r\n"
         "      <UserId>" +
         user +
         "</UserId>\r\n"
         "    </LogonTrigger>\r\n"
         "  </Triggers>\r\n"
         "  <Principals>\r\n"
         "    <Principal id=\"Author\">\r\n"
         "      <UserId>" +
         user +
         "</UserId>\r\n"
         "      <LogonType>InteractiveToken</LogonType>\r\n"
         "      <RunLevel>LeastPrivilege</RunLevel>\r\n"
         "    </Principal>\r\n"
         "  </Principals>\r\n"
         "  <Settings>\r\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         "    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
         "    <Enabled>true</Enabled>\r\n"
         "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
         "    <RestartOnFailure>\r\n"
         "      <Interval>PT1M</Interval>\r\n"
         "      <Count>3</Count>\r\n"
         "    </RestartOnFailure>\r\n"
         "  </Settings>\r\n"
         "  <Actions Context=\"Author\">\r\n"
         "    <Exec>\r\n"
         "      <Command>" +
         EscapeXml("\"" + task.program + "\"") +
         "</Command>\r\n"
         "      <Arguments>" +
         EscapeXml(task.arguments) +
         "</Arguments>\r\n"
         "      <WorkingDirectory>" +
         EscapeXml(task.workingDirectory) +
         "</WorkingDirectory>\r\n"
         "    </Exec>\r\n"
         "  </Actions>\r\n"
         "</Task>\r\n";
}

std::string Utf16File(std::string_view text) {
  std::string out = "\xff\xfe";
  out.reserve(2 + text.size() * 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t cp = base::NextRune(text, at);
    if (cp < 0x10000) {
      AppendUnit(out, cp);
    } else {
      cp -= 0x10000;
      AppendUnit(out, 0xd800 | (cp >> 10));
      AppendUnit(out, 0xdc00 | (cp & 0x3ff));
    }
  }
  return out;
}

}  // namespace tna::installer
