// The entry points libindi's driver main calls (it runs the event loop and
// hands each client request to these). The driver is made on the first
// request, on the event loop's thread, which thereby becomes the session's
// main thread. It is never destroyed: libindi ends the process with exit()
// when indiserver closes the driver's input, and the process's end closes
// the link to the controller.
#include "VlxFocuser.h"

#include "util/VersionHelpers.h"

#include <libindi/indidevapi.h>

#include <cstdio>
#include <cstring>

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

// libindi's driver library brings the program's main(), which runs the event
// loop. The link wraps it (-Wl,--wrap=main, see CMakeLists.txt) so that
// --help and --version are answered first, as by every program of the
// package; everything else goes to libindi's main.
extern "C" int __real_main(int argc, char** argv);
extern "C" int __wrap_main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("indi_vlx_focuser %s\n", vlx::ApplicationVersionString().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: indi_vlx_focuser [-v]\n"
                "An INDI driver: the lens behind a VLX lens controller as a focuser named\n"
                "\"VLX Lens Controller\". indiserver starts it and talks to it on its standard\n"
                "input and output:\n"
                "\n"
                "  indiserver indi_vlx_focuser\n"
                "\n"
                "Options:\n"
                "  -v         more messages on standard error (repeat for more)\n"
                "  --help     show this text\n"
                "  --version  show the version\n");
            return 0;
        }
    }
    return __real_main(argc, argv);
}
