// The entry points libindi's driver main calls (it runs the event loop and
// hands each client request to these). The driver is made on the first
// request, on the event loop's thread, which thereby becomes the session's
// main thread. It is never destroyed: libindi ends the process with exit()
// when indiserver closes the driver's input, and the process's end closes
// the link to the controller.
#include "VlxFocuser.h"

#include <libindi/indidevapi.h>

namespace {

vlx::indi::VlxFocuser& Driver() {
    static auto* driver = new vlx::indi::VlxFocuser();
    return *driver;
}

}  // namespace

void ISGetProperties(const char* dev) { Driver().ISGetProperties(dev); }

void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    Driver().ISNewSwitch(dev, name, states, names, n);
}

void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    Driver().ISNewText(dev, name, texts, names, n);
}

void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    Driver().ISNewNumber(dev, name, values, names, n);
}

void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[], char* formats[],
               char* names[], int n) {
    Driver().ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}

void ISSnoopDevice(XMLEle* root) { Driver().ISSnoopDevice(root); }
