// A host program of the virtual-target library for the tests: loads the library, connects to the
// firmware given on the command line, starts sampling one block and reads records until it is
// killed. It prints "connected" once sampling runs.
//
//   vtarget_host <library> <firmware ELF> <block address, hex>

#include "sampling/probeapi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vtarget_host <library> <firmware> <address>\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto openEx = reinterpret_cast<JLINKARM_OpenEx_Fn>(dlsym(library, "JLINKARM_OpenEx"));
    auto exec = reinterpret_cast<JLINKARM_ExecCommand_Fn>(dlsym(library, "JLINKARM_ExecCommand"));
    auto connect = reinterpret_cast<JLINKARM_Connect_Fn>(dlsym(library, "JLINKARM_Connect"));
    auto hssStart = reinterpret_cast<JLINK_HSS_Start_Fn>(dlsym(library, "JLINK_HSS_Start"));
    auto hssRead = reinterpret_cast<JLINK_HSS_Read_Fn>(dlsym(library, "JLINK_HSS_Read"));
    if (!openEx || !exec || !connect || !hssStart || !hssRead) {
        std::fprintf(stderr, "probe function missing\n");
        return 2;
    }
    if (openEx(nullptr, nullptr) != nullptr) {
        return 3;
    }
    exec("device = Cortex-M3", nullptr, 0);
    const std::string firmware = std::string("Firmware = ") + argv[2];
    exec(firmware.c_str(), nullptr, 0);
    if (connect() < 0) {
        return 4;
    }
    ProbeHssBlock block {uint32_t(std::strtoul(argv[3], nullptr, 16)), 4, 0, 0};
    if (hssStart(&block, 1, 1000, 0) < 0) {
        return 5;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    static char buffer[16384];
    for (;;) {
        if (hssRead(buffer, sizeof buffer) < 0) {
            return 6;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
