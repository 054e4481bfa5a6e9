// Building the editor window: toolbar, parameter bar, canvas with the recognition sidebar, status line.
#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorControls.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorWindow.h"
#include "platform/Screens.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace pegwillow {

namespace {

QString symbolOf(EditorTool tool) {
    switch (tool) {
    case EditorTool::rectangle:
        return QStringLiteral("rectangle");
    case EditorTool::arrow:
        return QStringLiteral("arrow.up.right");
    case EditorTool::mosaic:
        return QStringLiteral("square.grid.3x3.fill");
    case EditorTool::text:
        return QStringLiteral("textformat");
    }
    return {};
}

// The text tool's symbol: a "T" in the system font, 21 medium, black, centred in 22 × 22.
QIcon letterT() {
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(22, 22) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QFont font = QApplication::font();
        font.setPixelSize(21);
        font.setWeight(QFont::Medium);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetricsF metrics(font);
        const QString letter = QStringLiteral("T");
        painter.drawText(QPointF(11 - metrics.horizontalAdvance(letter) / 2, metrics.ascent()), letter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// At least `minimum` wide, and wide enough for the title in the font the button draws it in: the titles are
// wider here than the fixed sizes were made for.
int fitted(int minimum, const QString& title, int pixelSize) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    return std::max(minimum, int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 8);
}

QFrame* separator(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 40));
    line->setPalette(palette);
    if (shape == QFrame::VLine)
        line->setFixedSize(1, 32);
    else
        line->setFixedHeight(1);
    return line;
}

QWidget* opaque(double white) {
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(white, white, white));
    widget->setPalette(palette);
    return widget;
}

QLabel* label(const QString& text, double pixelSize) {
    auto* l = new QLabel(text);
    QFont font = l->font();
    font.setPixelSize(int(pixelSize));
    l->setFont(font);
    return l;
}

} // namespace

QPushButton* ImageEditor::button(const QString& title, void (ImageEditor::*action)()) {
    auto* b = new QPushButton(title);
    connect(b, &QPushButton::clicked, this, action);
    controls.emplace_back(b);
    return b;
}

QAbstractButton* ImageEditor::toolbarButton(const QString& title, const QString& symbol,
                                            std::function<void()> action) {
    auto* b = new EditorToolbarButton;
    b->setText(title);
    const QString file = QStringLiteral(":/icons/%1.svg").arg(symbol);
    // The icons are resources of the program; a library alone (its tests) shows titles only.
    if (symbol == QStringLiteral("textformat"))
        b->setIcon(letterT());
    else if (QFile::exists(file))
        b->setIcon(QIcon(file));
    b->setFixedSize(fitted(58, title, 11), 48);
    b->setToolTip(title);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    controls.emplace_back(b);
    return b;
}

QAbstractButton* ImageEditor::colorButton(const QColor& color, const QString& name, int tag, bool selected) {
    auto* b = new EditorColorButton;
    b->swatch = color;
    b->tag = tag;
    b->setCheckable(true);
    b->setChecked(selected);
    b->setFixedSize(30, 30);
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setFocusPolicy(Qt::NoFocus);
    controls.emplace_back(b);
    return b;
}

QWidget* ImageEditor::buildToolbar() {
    auto* bar = new QWidget;
    bar->setFixedHeight(58);
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(8);
    row->setContentsMargins(12, 5, 12, 5);
    for (const EditorTool tool : allEditorTools) {
        const int tag = int(tool);
        auto* b = toolbarButton(title(tool), symbolOf(tool), [this, tag] { selectTool(tag); });
        static_cast<EditorToolbarButton*>(b)->tag = tag;
        b->setCheckable(true);
        toolButtons.emplace_back(b);
        row->addWidget(b);
    }
    row->addWidget(
        toolbarButton(tr("Extract Text"), QStringLiteral("text.viewfinder"), [this] { extract(); }));
    row->addWidget(separator(QFrame::VLine));
    undoButton = toolbarButton(tr("Undo"), QStringLiteral("arrow.uturn.backward"), [this] { undo(); });
    redoButton = toolbarButton(tr("Redo"), QStringLiteral("arrow.uturn.forward"), [this] { redo(); });
    row->addWidget(undoButton);
    row->addWidget(redoButton);
    row->addStretch(1);
    row->addWidget(button(tr("Cancel"), &ImageEditor::cancel));
    auto* doneButton = new EditorDoneButton;
    doneButton->setText(tr("Done"));
    doneButton->setFixedSize(70, 30);
    doneButton->setFocusPolicy(Qt::NoFocus);
    connect(doneButton, &QAbstractButton::clicked, this, &ImageEditor::done);
    controls.emplace_back(doneButton);
    row->addWidget(doneButton);
    return bar;
}

QWidget* ImageEditor::buildSidebar() {
    QWidget* side = opaque(0.98);
    side->setFixedWidth(280);
    auto* stack = new QVBoxLayout(side);
    stack->setSpacing(10);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->addWidget(label(tr("Extract Text"), 13));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(button(tr("Whole Image"), &ImageEditor::whole));
    buttons->addWidget(button(tr("Select Region"), &ImageEditor::region));
    stack->addLayout(buttons);
    recognitionCancel = button(tr("Cancel Recognition"), &ImageEditor::cancelRecognition);
    recognitionCancel->hide();
    stack->addWidget(recognitionCancel);
    resultText = new EditorRecognizedTextView;
    resultText->setMinimumHeight(180);
    stack->addWidget(resultText, 1);
    copyTextButton = button(tr("Copy All Text"), &ImageEditor::copyAll);
    copyTextButton->setEnabled(false);
    stack->addWidget(copyTextButton);
    side->hide();
    return side;
}

void ImageEditor::open(std::shared_ptr<EditorDocument> opened) {
    document = std::move(opened);

    QSizeF visible(1280, 900);
    if (const auto main = Screens::shared().main())
        visible = main->visibleFrame.size();
    const QSize contentSize(int(std::min(visible.width() - 40, 1160.0)),
                            int(std::min(visible.height() - 80, 780.0)));

    window = new EditorWindow;
    window->setWindowTitle(tr("Edit Image"));
    window->setMinimumSize(820, 520);
    window->resize(contentSize);
    window->history = [this](bool redo) { history(redo); };
    window->shouldClose = [this] { return windowShouldClose(); };
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.97, 0.97, 0.97));
    window->setPalette(palette);

    auto* column = new QVBoxLayout(window);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildToolbar());
    column->addWidget(separator(QFrame::HLine));

    parameterStack = new QWidget;
    parameterStack->setFixedHeight(44);
    auto* parameters = new QHBoxLayout(parameterStack);
    parameters->setSpacing(12);
    parameters->setContentsMargins(16, 5, 16, 5);
    column->addWidget(parameterStack);
    column->addWidget(separator(QFrame::HLine));

    auto* content = new QWidget;
    content->setMinimumHeight(250);
    auto* row = new QHBoxLayout(content);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    canvas = new EditorCanvas(*document);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The canvas refers to the document; it keeps it until the canvas itself is gone.
    connect(canvas, &QObject::destroyed, [keep = document] {});
    row->addWidget(canvas, 1);
    sidebar = buildSidebar();
    row->addWidget(sidebar);
    column->addWidget(content, 1);

    status = label(tr("Done creates a new image and copies it."), 11);
    status->setFixedHeight(28);
    status->setContentsMargins(16, 0, 16, 0);
    QPalette secondary = status->palette();
    secondary.setColor(QPalette::WindowText, QColor(0, 0, 0, 128));
    status->setPalette(secondary);
    column->addWidget(status);

    canvas->onParameters = [this] { parametersForTool(); };
    canvas->onPreview = [this] { requestPreview(); };
    canvas->onRegion = [this](QRectF box) { recognize(box); };
    canvas->onInput = [this] { inputChanged(); };
    canvas->onMessage = [this](const QString& text) { setStatus(text); };
    window->movementCanvas = canvas;

    document->onChange = [this] { changed(); };
    document->onLimit = [this] { setStatus(tr("Too many annotations. Undo an earlier step.")); };
    // onChange runs inside the step, before the history counts it; the buttons follow the history itself.
    connect(&document->undoManager(), &QUndoStack::indexChanged, this, [this] { updateHistory(); });

    parametersForTool();
    updateHistory();
    observeScreens();
    centre();
    window->show();
    window->raise();
    window->activateWindow();
}

void ImageEditor::parametersForTool() {
    if (!parameterStack || !canvas)
        return;
    auto* bar = static_cast<QHBoxLayout*>(parameterStack->layout());
    while (QLayoutItem* item = bar->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            std::erase_if(controls,
                          [widget](const QPointer<QAbstractButton>& c) { return !c || c == widget; });
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const EditorTool tool = canvas->tool;
    bar->addWidget(label(tool == EditorTool::mosaic ? tr("Brush Size")
                         : tool == EditorTool::text ? tr("Font Size")
                                                    : tr("Thickness"),
                         13));
    const QString sizes[] = {tr("Small"), tr("Medium"), tr("Large")};
    for (int tag = 0; tag < 3; ++tag) {
        auto* b = new EditorSizeButton;
        b->setText(sizes[tag]);
        b->tag = tag;
        b->dot = tool != EditorTool::text;
        b->setCheckable(true);
        b->setChecked(canvas->size == tag);
        b->setFixedSize(fitted(28, sizes[tag], b->dot ? 10 : 12), 30);
        b->setAccessibleName(sizes[tag]);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(!(tool == EditorTool::rectangle && canvas->filled) && !finishing);
        connect(b, &QAbstractButton::clicked, this, [this, tag] { changeSizeButton(tag); });
        controls.emplace_back(b);
        bar->addWidget(b);
    }
    if (tool == EditorTool::rectangle) {
        //: A filled rectangle, as opposed to an outline.
        auto* solid = colorButton(QColor(255, 0, 0), tr("Solid"), 0, canvas->filled);
        connect(solid, &QAbstractButton::clicked, this, [this](bool on) { changeFill(on); });
        bar->addWidget(solid);
        bar->addWidget(label(tr("Solid"), 13));
    }
    if (tool == EditorTool::text) {
        const QString names[] = {tr("Black"), tr("White"), tr("Red")};
        for (int tag = 0; tag < 3; ++tag) {
            auto* b = colorButton(textColor(tag), names[tag], tag, canvas->textColor == textColor(tag));
            connect(b, &QAbstractButton::clicked, this, [this, tag] { changeColor(tag); });
            bar->addWidget(b);
        }
    } else if (tool != EditorTool::mosaic) {
        // Shapes are always red: the swatch only says so.
        auto* red = colorButton(textColor(2), tr("Red"), 2, false);
        red->setCheckable(false);
        bar->addWidget(red);
    }
    bar->addStretch(1);
    for (const auto& b : toolButtons) {
        if (!b)
            continue;
        b->setChecked(static_cast<EditorToolbarButton*>(b.data())->tag == int(tool));
        b->update();
    }
}

void ImageEditor::centre() {
    if (!window)
        return;
    QRectF area(0, 0, 1280, 900);
    if (const auto main = Screens::shared().main())
        area = Screens::toQt(main->visibleFrame);
    const QSize frame = window->frameGeometry().size();
    window->move(int(area.center().x() - frame.width() / 2.0), int(area.center().y() - frame.height() / 2.0));
}

void ImageEditor::observeScreens() {
    auto watch = [this](QScreen* screen) {
        screenObserver.push_back(connect(screen, &QScreen::geometryChanged, this,
                                         &ImageEditor::screensChanged, Qt::QueuedConnection));
        screenObserver.push_back(connect(screen, &QScreen::availableGeometryChanged, this,
                                         &ImageEditor::screensChanged, Qt::QueuedConnection));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    screenObserver.push_back(
        connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            screensChanged();
        }));
    screenObserver.push_back(connect(qApp, &QGuiApplication::screenRemoved, this,
                                     &ImageEditor::screensChanged, Qt::QueuedConnection));
}

void ImageEditor::screensChanged() {
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    const QRectF titleStrip = Screens::fromQt(QRectF(frame.x(), frame.y(), frame.width(), 28));
    for (const Screen& screen : Screens::shared().all())
        if (titleStrip.intersects(screen.visibleFrame))
            return;
    centre();
}

} // namespace pegwillow
