// qm_icon_png SIZE FILE: writes the program icon as a SIZE x SIZE PNG (for the icon theme).
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "ui/pictures.h"

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: qm_icon_png SIZE FILE (SIZE 16 to 1024)\n");
        return 2;
    }
    if (!qm::ui::ProgramIconImage(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "qm_icon_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
