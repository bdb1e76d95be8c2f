#include "companion/desktop/area_overlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "companion/screen_text.h"
#include "panel/palette.h"

namespace tavrin::companion::desktop {

/// One monitor's part of the overlay.
class OverlayWindow : public QWidget {
public:
    // Bypassing the X11 window manager lets the window take the screen's exact geometry, panels
    // included. Closing does not delete it, because AreaOverlay::close schedules that itself.
    OverlayWindow(AreaOverlay& owner, QScreen* screen, const QImage& frozen)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                               Qt::X11BypassWindowManagerHint),
          owner_(owner), frozen_(frozen) {
        setObjectName("ostrelAreaOverlay");
        setAttribute(Qt::WA_DeleteOnClose, false);
        setCursor(Qt::CrossCursor);
        setGeometry(screen->geometry());
        // The picture is in device pixels; with the ratio set, a 3840x2160 picture at ratio 2 is
        // drawn over 1920x1080 units and fits the window.
        frozen_.setDevicePixelRatio(screen->devicePixelRatio());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), frozen_);
        // The corners are global and painting is local to the window: on a monitor that starts at
        // x = 1920, a global x of 2000 becomes 80. Parts outside this window are clipped, so each
        // monitor shows its own share of the rectangle.
        const QRect picked =
            QRect(owner_.from_, owner_.to_).normalized().translated(-geometry().topLeft());
        QRegion dimmed(rect());
        if (owner_.dragging_) {
            dimmed -= picked;
        }
        for (const QRect& r : dimmed) {
            painter.fillRect(r, QColor(0, 0, 0, 90));
        }
        if (owner_.dragging_) {
            const auto& accent = panel::palette::kAccent;
            painter.setPen(
                QPen(QColor::fromRgbF(float(accent.r), float(accent.g), float(accent.b)), 2));
            painter.drawRect(picked);
        }
        // Painting is ended first, so the owner's callback does not run while a painter is open on
        // this widget.
        painter.end();
        owner_.painted();
    }

    void mousePressEvent(QMouseEvent* event) override {
        owner_.pressed(event->globalPosition().toPoint());
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        owner_.moved(event->globalPosition().toPoint());
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        owner_.released(event->globalPosition().toPoint());
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            owner_.cancelled();
        }
    }

private:
    AreaOverlay& owner_;
    QImage frozen_;
};

AreaOverlay::AreaOverlay(Done done, std::function<void()> shown)
    : done_(std::move(done)), shown_(std::move(shown)) {
    for (QScreen* screen : QGuiApplication::screens()) {
        // Grabbed before any window of ours is shown, so the picture is the user's screen.
        QImage picture = screen->grabWindow(0).toImage();
        frozen_.push_back(picture);
    }
    const auto screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        auto* window = new OverlayWindow(*this, screens[i], frozen_[std::size_t(i)]);
        windows_.push_back(window);
        window->show();
    }
    if (!windows_.empty()) {
        windows_.front()->activateWindow();
        windows_.front()->setFocus();
    }
}

AreaOverlay::~AreaOverlay() {
    close();
}

// Emptying the list makes a second call harmless, such as the destructor's after finish has
// already closed the windows.
void AreaOverlay::close() {
    for (QWidget* window : windows_) {
        window->close();
        window->deleteLater(); // this may run inside one of their own event handlers
    }
    windows_.clear();
}

void AreaOverlay::pressed(QPoint global) {
    from_ = to_ = global;
    dragging_ = true;
}

void AreaOverlay::moved(QPoint global) {
    if (!dragging_) {
        return;
    }
    to_ = global;
    for (QWidget* window : windows_) {
        window->update();
    }
}

void AreaOverlay::released(QPoint global) {
    if (!dragging_) {
        return;
    }
    to_ = global;
    dragging_ = false;
    std::vector<Monitor> monitors;
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        monitors.push_back({{double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                            screen->devicePixelRatio()});
    }
    const auto grabs = areaGrabs({double(from_.x()), double(from_.y())},
                                 {double(to_.x()), double(to_.y())}, monitors);
    if (grabs.empty()) {
        // A click, or a rectangle too small to hold a word: the user may simply try again.
        for (QWidget* window : windows_) {
            window->update();
        }
        return;
    }
    // The parts are set side by side, top-aligned: 300x40 and 400x80 pixels give a 700x80 image
    // with the second part at x = 300 and white below the first.
    int width = 0;
    int height = 0;
    for (const MonitorGrab& grab : grabs) {
        width += int(grab.pixels.width);
        height = std::max(height, int(grab.pixels.height));
    }
    QImage area(width, height, QImage::Format_RGB32);
    area.fill(Qt::white);
    QPainter painter(&area);
    int x = 0;
    for (const MonitorGrab& grab : grabs) {
        const QRect source(int(grab.pixels.x), int(grab.pixels.y), int(grab.pixels.width),
                           int(grab.pixels.height));
        QImage part = frozen_[grab.monitor].copy(source);
        // The copy keeps its screen's ratio. At ratio 2 a part 400 pixels wide would be drawn only
        // 200 wide, so the ratio is set to 1 to keep every pixel.
        part.setDevicePixelRatio(1);
        painter.drawImage(QPoint(x, 0), part);
        x += source.width();
    }
    painter.end();
    const QRect picked = QRect(from_, to_).normalized();
    finish(area, picked.bottomLeft());
}

// Each window calls this on each repaint. The callback is taken out before it is called, so only
// the first paint reaches it.
void AreaOverlay::painted() {
    if (shown_) {
        auto shown = std::move(shown_);
        shown_ = nullptr;
        shown();
    }
}

void AreaOverlay::cancelled() {
    finish(QImage(), QPoint());
}

// The callback may destroy this object, so it is moved to a local first and no member is touched
// after the call. Clearing done_ also keeps it from being called a second time.
void AreaOverlay::finish(const QImage& area, QPoint corner) {
    Done done = std::move(done_);
    done_ = nullptr;
    close();
    if (done) {
        done(area, corner);
    }
}

} // namespace tavrin::companion::desktop
