/*
 * Loads monochrome SVG icons from the Qt resources and writes the requested colour into the SVG
 * text in place of a template colour. The resulting renderer is cached and wrapped in an icon
 * engine that renders at whatever size is asked for. tintedIcon works differently: it recolours
 * raster pixmaps taken from an existing icon at a fixed set of sizes.
 */
#include "app/commons/icons.h"

#include "app/commons/theme.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

namespace {

// The colour every monochrome icon file is drawn in, replaced by the one asked for.
constexpr auto kTemplateColor = "#010203";

// Draws the SVG at whatever size is asked for, so icons stay sharp on every screen density.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(std::shared_ptr<QSvgRenderer> renderer)
        : m_renderer(std::move(renderer)) {}

    // Disabled icons are drawn at 38% opacity; save and restore keep the caller's painter state
    // unchanged.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.38);
        m_renderer->render(painter, rect);
        painter->restore();
    }

    // The pixmap has exactly the requested size and starts transparent, and actualSize returns the
    // request, so QIcon never scales a smaller image.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Clones share one renderer through the shared_ptr instead of parsing the SVG again.
    QIconEngine* clone() const override { return new SvgIconEngine(m_renderer); }
    QString key() const override { return QStringLiteral("brindlekeep-svg"); }

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
};

std::shared_ptr<QSvgRenderer> rendererFor(const QString& name, const QColor& color) {
    // The cache is keyed by name and ARGB colour (for example "check|#ff1565c0"). It is static,
    // never evicted and holds no lock.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString cacheKey = name + QLatin1Char('|') + color.name(QColor::HexArgb);
    if (auto found = cache.constFind(cacheKey); found != cache.constEnd())
        return *found;
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    // A missing file, like an invalid SVG below, returns null without caching, so each later
    // request tries again.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QByteArray svg = file.readAll();
    // Every occurrence of the template colour takes the RGB value; alpha is handled separately
    // because the HexRgb name drops it.
    svg.replace(kTemplateColor, color.name(QColor::HexRgb).toLatin1());
    if (color.alpha() < 255) {
        // Example: alpha 128 gives alphaF about 0.502, so opacity="0.502" is inserted into the
        // root tag. This only works when the file writes the root tag as "<svg " with a space.
        const QByteArray opacity = " opacity=\"" + QByteArray::number(color.alphaF(), 'f', 3) + "\" ";
        svg.replace("<svg ", "<svg" + opacity);
    }
    auto renderer = std::make_shared<QSvgRenderer>(svg);
    if (!renderer->isValid())
        return nullptr;
    cache.insert(cacheKey, renderer);
    return renderer;
}

} // namespace

QIcon icon(const QString& name, const QColor& color) {
    // An invalid colour falls back to the theme's secondary text colour.
    auto renderer = rendererFor(name, color.isValid() ? color : theme::textSecondary());
    if (!renderer)
        return QIcon();
    return QIcon(new SvgIconEngine(std::move(renderer)));
}

QIcon tintedIcon(const QIcon& source, const QColor& color) {
    if (source.isNull())
        return source;
    QIcon result;
    // Pixmaps are taken at these seven square sizes at a device pixel ratio of 1.0. SourceIn
    // replaces their colour and keeps each pixel's alpha. Other requested sizes are scaled from
    // these pixmaps.
    for (int side : {16, 20, 24, 32, 40, 48, 64}) {
        for (auto mode : {QIcon::Normal, QIcon::Disabled}) {
            QPixmap pixmap = source.pixmap(QSize(side, side), 1.0, mode);
            if (pixmap.isNull())
                continue;
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), color);
            painter.end();
            result.addPixmap(pixmap, mode);
        }
    }
    return result;
}
