#include "editor/EditorTool.h"

#include <QCoreApplication>

namespace pegwillow {

std::optional<EditorTool> editorTool(int rawValue) {
    if (rawValue < 0 || rawValue >= int(allEditorTools.size()))
        return std::nullopt;
    return allEditorTools[std::size_t(rawValue)];
}

QString title(EditorTool tool) {
    switch (tool) {
    case EditorTool::rectangle:
        return QCoreApplication::translate("EditorTool", "Rectangle");
    case EditorTool::arrow:
        return QCoreApplication::translate("EditorTool", "Arrow");
    case EditorTool::mosaic:
        return QCoreApplication::translate("EditorTool", "Mosaic");
    case EditorTool::text:
        return QCoreApplication::translate("EditorTool", "Text");
    }
    return {};
}

} // namespace pegwillow
