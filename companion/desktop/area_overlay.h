#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <vector>

namespace tavrin::companion::desktop {

/// The frozen screens the user draws a rectangle on: one borderless full-screen window per
/// monitor, each showing what that monitor showed when the action began, dimmed outside the
/// rectangle. Escape cancels; a click, or a rectangle too small to hold a word, leaves it open.
class AreaOverlay {
public:
    /// Called once with the picked part of the screens as an image in device pixels (several
    /// monitors' parts side by side) and the rectangle's bottom-left corner in the toolkit's
    /// global units; or with a null image when the user cancelled.
    using Done = std::function<void(const QImage& area, QPoint corner)>;

    /// Grabs every screen now and shows the overlay; `shown` is called once it has been drawn.
    explicit AreaOverlay(Done done, std::function<void()> shown = nullptr);
    ~AreaOverlay();

    AreaOverlay(const AreaOverlay&) = delete;
    AreaOverlay& operator=(const AreaOverlay&) = delete;

    /// Ends it: the windows go; `done` is not called.
    void close();

private:
    friend class OverlayWindow;
    void pressed(QPoint global);
    void moved(QPoint global);
    void released(QPoint global);
    void cancelled();
    void painted();
    void finish(const QImage& area, QPoint corner);

    Done done_;
    std::function<void()> shown_;
    std::vector<QWidget*> windows_;
    std::vector<QImage> frozen_;
    QPoint from_;
    QPoint to_;
    bool dragging_ = false;
};

} // namespace tavrin::companion::desktop
