// Loading a library at run time and finding an exported name, as a host does.
#pragma once

#include <string>

void* ModuleLoad(const std::string& path, std::string* error);
void* ModuleSymbol(void* module, const char* name);
void ModuleUnload(void* module);

// The exported name of the library's entry point on this platform.
const char* EntryPointName();
