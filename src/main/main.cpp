#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Rondelia");
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8("Ронделия"));
    window.setGeometry(268, 241, 901, 483);
    window.show();
    return app.exec();
}
