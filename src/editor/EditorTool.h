#pragma once

#include <QString>

#include <array>
#include <optional>

namespace pegwillow {

// The editor's drawing tools; the raw value is also the tool button's tag, and the order is the buttons'.
enum class EditorTool : int { rectangle = 0, arrow = 1, mosaic = 2, text = 3 };

inline constexpr std::array<EditorTool, 4> allEditorTools = {EditorTool::rectangle, EditorTool::arrow,
                                                             EditorTool::mosaic, EditorTool::text};

// The tool with that raw value; nothing outside 0…3.
std::optional<EditorTool> editorTool(int rawValue);

// The localised button title: "Rectangle", "Arrow", "Mosaic", "Text".
QString title(EditorTool tool);

} // namespace pegwillow
