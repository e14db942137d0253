#pragma once

// The module instance remembered at load.
void* LibraryInstance();
