#include "app/ui/web_engine_setup.h"

#include <QCoreApplication>

namespace quorv::app {

void prepareWebEngine() {
    // What the web engine needs from the start; the rest it sets up when first used.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace quorv::app
