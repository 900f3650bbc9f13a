#pragma once

#include <QString>

namespace quorv::host {

class NativeLogger;

// True for the OpenGL renderer names of software rasterisers (Mesa's llvmpipe, softpipe and
// swrast, Windows' GDI Generic and Basic Render Driver), false for a GPU's driver.
bool IsSoftwareRasteriser(const QString& glRenderer);

// Qt Quick draws the whole window again for every frame through OpenGL, while its software
// renderer repaints only the part that changed. Where OpenGL is itself a software rasteriser
// (a VM or a remote desktop without a GPU, Xvfb), the software renderer draws the same window
// for a fraction of the CPU, so it is chosen there. Leaves Qt's choice alone when the user set a
// backend in the environment or when Qt would not draw through OpenGL. Call after the
// application object and before the first window; says what it chose in the log.
void ChooseSceneGraph(NativeLogger& logger);

}  // namespace quorv::host
