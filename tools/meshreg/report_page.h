#pragma once

// Filling a report page: the page text with its style, scripts and data put in, as one
// self-contained HTML file. Written atomically, like every output.

#include <nlohmann/json.hpp>
#include <string>

namespace meshreg::cli {

// `page` (report_asset_scan_page() or _batch_page()) with its placeholders @TITLE@, @STYLE@,
// @THREE@, @PLOTS@ and @DATA@ replaced: the title HTML-escaped, the data as JSON that cannot end
// its script element early.
std::string report_html(const std::string& page, const std::string& title,
                        const nlohmann::json& data);

// JSON text safe inside <script type="application/json">: every '<' becomes "\u003c" (the same
// string to a JSON parser) and stray bytes of non-UTF-8 names become U+FFFD.
std::string script_json(const nlohmann::json& data);

// Standard base64 of `bytes` bytes at `data`.
std::string base64(const void* data, std::size_t bytes);

// Writes `html` to `path` through a temporary in the same folder; throws CliError (output).
void write_report_file(const std::string& path, const std::string& html);

}  // namespace meshreg::cli
