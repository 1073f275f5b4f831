#include "report_page.h"

#include <openssl/evp.h>

#include <ostream>

#include "cli_error.h"
#include "cli_error_text.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/io/atomic_file.h"
#include "report_assets.h"

namespace meshreg::cli {
namespace {

std::string html_escaped(const std::string& text) {
  std::string out;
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
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string script_json(const nlohmann::json& data) {
  const std::string text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 64);
  // '<' only occurs inside JSON strings, where "\u003c" reads the same; without any '<' the
  // text can neither end its script element ("</script") nor change how the browser parses
  // the rest of it ("<!--").
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

std::string base64(const void* data, std::size_t bytes) {
  std::string out(4 * ((bytes + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length: encode in pieces that are a multiple of 3 bytes.
  const auto* in = static_cast<const unsigned char*>(data);
  constexpr std::size_t piece = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < bytes; offset += piece) {
    const std::size_t n = std::min(piece, bytes - offset);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(&out[written]), in + offset, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string report_html(const std::string& page, const std::string& title,
                        const nlohmann::json& data) {
  const std::pair<const char*, std::string> parts[] = {
      {"@TITLE@", html_escaped(title)},  {"@STYLE@", report_asset_style()},
      {"@THREE@", report_asset_three()}, {"@PLOTS@", report_asset_plots()},
      {"@DATA@", script_json(data)},
  };
  // One pass over the page: what goes in is never searched for placeholders itself.
  std::string html;
  std::size_t position = 0;
  while (true) {
    std::size_t next = std::string::npos;
    const std::pair<const char*, std::string>* found = nullptr;
    for (const auto& part : parts) {
      const std::size_t at = page.find(part.first, position);
      if (at < next) {
        next = at;
        found = &part;
      }
    }
    if (found == nullptr) break;
    html.append(page, position, next - position);
    html += found->second;
    position = next + std::char_traits<char>::length(found->first);
  }
  html.append(page, position, std::string::npos);
  return html;
}

void write_report_file(const std::string& path, const std::string& html) {
  try {
    meshreg::write_file_atomically(path, "meshreg", [&](std::ostream& stream) {
      stream.write(html.data(), static_cast<std::streamsize>(html.size()));
    });
  } catch (const meshreg::RegistrationError& error) {
    throw CliError(exit_output, cli_error_text(error));
  }
}

}  // namespace meshreg::cli
