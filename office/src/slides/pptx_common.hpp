#pragma once
// Names and small helpers the PPTX writer and reader share.
#include <string_view>

namespace office::slides::pptx_ns {

inline constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kC = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr std::string_view kChartUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view kTableUri = "http://schemas.openxmlformats.org/drawingml/2006/table";
inline constexpr std::string_view kSectionExt = "{521415D9-36F7-43E2-AB2F-B90AF26B5E84}";
inline constexpr std::string_view kP14 = "http://schemas.microsoft.com/office/powerpoint/2010/main";
// Our own extension: what PresentationML has no place for.
inline constexpr std::string_view kOwnExt = "{6B3E1D52-9A47-4C1F-8E2D-5F0A7C3B9D14}";
inline constexpr std::string_view kOwnNs = "urn:quarn:slides:1";
// Slide units per EMU on a 960-unit-wide slide: 12192000 / 960.
inline constexpr double kEmuPerUnit = 12700.0;
inline constexpr double kSlideEmuWidth = 12192000.0;

}  // namespace office::slides::pptx_ns
