// The baseline of bench_startup: a bare Qt window of the size given, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    const QStringList size = QCoreApplication::arguments().value(1).split(u'x');
    window.resize(size.value(0).toInt(), size.value(1).toInt());
    window.setWindowTitle(QStringLiteral("bare window"));
    window.show();
    return app.exec();
}
