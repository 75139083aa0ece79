// Draws a caption as the window's labels draw it: a plain-text QLabel in the window's layout
// font (the user-interface font at 8 points), sized to its text, saved as a PNG. The end-to-end
// test of the installed program compares the price label on the screen with this drawing of
// the caption it expects, made by the same Qt, style and fonts in the same Wine prefix.
//
//   render_caption.exe OUTPUT.png TEXT...    (one PNG per text: OUTPUT-1.png, OUTPUT-2.png, ...)

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: render_caption OUTPUT.png TEXT...\n", stderr);
        return 2;
    }
    QString output = args[1];
    output.chop(4);  // ".png"
    QFont font = QApplication::font();
    font.setPointSizeF(8.0);
    for (int n = 2; n < args.size(); ++n) {
        QLabel label;
        label.setFont(font);
        label.setTextFormat(Qt::PlainText);
        label.setText(args[n]);
        label.adjustSize();
        const QString file = output + QStringLiteral("-%1.png").arg(n - 1);
        if (!label.grab().save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
