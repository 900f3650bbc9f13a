/*
 * Decides, before the first window, whether Qt Quick should render through OpenGL or in software.
 * Unless the user or Qt already chose something other than OpenGL, it makes a throwaway OpenGL
 * context on an offscreen surface and reads the renderer name. If that name matches a known
 * software rasteriser, it switches the graphics API to Software and logs the switch.
 */
#include "host/window/scene_graph.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <optional>
#include <string>

#include "host/native_logger.h"

namespace quorv::host {
namespace {

bool BackendChosenByUser() {
    // Any one of these variables being non-empty counts as the user's choice.
    for (const char* name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(name)) {
            return true;
        }
    }
    return false;
}

// The renderer string of the system's default OpenGL, or nothing when no context can be made.
std::optional<QString> OpenGlRenderer() {
    // The context and surface exist only to read the renderer name, and both are destroyed on
    // return.
    QOpenGLContext context;
    if (!context.create()) {
        return std::nullopt;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return std::nullopt;
    }
    // glGetString can return null; the result is then an empty name, which matches no software
    // rasteriser, so OpenGL stays.
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    const QString renderer =
        name != nullptr ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool IsSoftwareRasteriser(const QString& glRenderer) {
    for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast", "GDI Generic",
                             "Microsoft Basic Render Driver"}) {
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

void ChooseSceneGraph(NativeLogger& logger) {
    // These cheap checks come before the context is made, so the probe only runs where its answer
    // can change anything.
    if (BackendChosenByUser() || QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
        return;
    }
    const std::optional<QString> renderer = OpenGlRenderer();
    if (!renderer || !IsSoftwareRasteriser(*renderer)) {
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    logger.Info("OpenGL 为软件光栅化 (" + renderer->toStdString() + "): 窗口使用软件渲染", "Main");
}

}  // namespace quorv::host
