// The baselines of bench_startup: a bare Qt window of the size given, nothing else; with
// "text", one line in the window's font, so it pays for starting the fonts as the window does.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    const QStringList size = QCoreApplication::arguments().value(1).split(u'x');
    window.resize(size.value(0).toInt(), size.value(1).toInt());
    window.setWindowTitle(QStringLiteral("bare window"));
    if (QCoreApplication::arguments().value(2) == QLatin1String("text")) {
        window.setFont(QFont(QStringLiteral("Arial"), 9, QFont::Bold));
        (new QLabel(QStringLiteral("Save Option"), &window))->move(10, 10);
    }
    window.show();
    return app.exec();
}
