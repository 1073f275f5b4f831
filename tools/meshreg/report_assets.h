#pragma once

// The report pages and the 3-D viewer script (three.js), built into the program from
// tools/report_viewer so that a report needs no file beside it and nothing from the network.

#include <string>

namespace meshreg::cli {

const std::string& report_asset_three();  // three.js with its orbit controls, minified
const std::string& report_asset_plots();  // small 2-D plots and colours shared by both pages
const std::string& report_asset_style();
const std::string& report_asset_scan_page();
const std::string& report_asset_batch_page();

}  // namespace meshreg::cli
