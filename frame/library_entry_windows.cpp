// The loader's notification: process and thread attach and detach reach LibraryMain.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "frame/library_main.h"

static_assert(DLL_PROCESS_DETACH == LOAD_PROCESS_DETACH &&
              DLL_PROCESS_ATTACH == LOAD_PROCESS_ATTACH &&
              DLL_THREAD_ATTACH == LOAD_THREAD_ATTACH && DLL_THREAD_DETACH == LOAD_THREAD_DETACH);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return LibraryMain(instance, reason, reserved) != 0 ? TRUE : FALSE;
}
