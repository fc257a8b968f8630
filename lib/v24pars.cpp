// v24pars.cpp - line parameters: speed (any the device takes), data bits,
// parity and stop bits.
#include "rq5lib.h"

namespace rq5 {

void v24setcom(int port, long speed, int dbits, int parity, int stopbits) {
    pc_setline(port, speed, dbits, parity, stopbits);
}

void v24getcom(int port, long* speed, int* dbits, int* parity, int* stopbits) {
    pc_getline(port, speed, dbits, parity, stopbits);
}

v24fmt v24to8n1(int port) {
    v24fmt f;
    v24getcom(port, &f.speed, &f.dbits, &f.parity, &f.stopbits);
    v24setcom(port, f.speed, 8, 0, 1);
    return f;
}

void v24putfmt(int port, const v24fmt* f) { v24setcom(port, f->speed, f->dbits, f->parity, f->stopbits); }

}  // namespace rq5
