#pragma once

#ifdef QT_GUI_LIB
#include <QGuiApplication>
#include <QOpenGLContext>
#endif

namespace parlowen::test {

// For widget tests that need OpenGL (the offscreen platform cannot host a
// QOpenGLWidget): starts a private Xvfb on a free display, points DISPLAY at
// it and selects the xcb platform. Call before QApplication exists. False
// (nothing changed) when Xvfb cannot be started; the tests then skip.
bool startPrivateXvfb(int width = 1280, int height = 800);
// Stops the server started above, if any.
void stopPrivateXvfb();

#ifdef QT_GUI_LIB
// The main() of a widget test that needs OpenGL: a private Xvfb around the
// whole run (the test skips where none starts).
#define PARLOWEN_XVFB_TEST_MAIN(TestObject)                                                                            \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        parlowen::test::startPrivateXvfb();                                                                            \
        int result = 0;                                                                                                \
        {                                                                                                              \
            QApplication app(argc, argv);                                                                              \
            TestObject test;                                                                                           \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            result = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        parlowen::test::stopPrivateXvfb();                                                                             \
        return result;                                                                                                 \
    }

// The application runs on X (Xvfb) and can make an OpenGL context. Inline:
// the support library itself does not link QtGui.
inline bool openGlDisplayAvailable()
{
    QOpenGLContext probe;
    return QGuiApplication::platformName() == QLatin1String("xcb") && probe.create();
}
#endif

} // namespace parlowen::test
