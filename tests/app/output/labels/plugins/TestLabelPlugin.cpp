// Label plug-ins that misbehave or count, for the host's tests; one source
// built several times with one of these defined:
//   TEST_PLUGIN_MANY       appends 300 layouts (more than the host takes)
//   TEST_PLUGIN_NO_LIST    exports no AVLabelList
//   TEST_PLUGIN_OLD        answers interface version 0
//   TEST_PLUGIN_MEDDLING   appends two layouts, then scribbles over their
//                          class slots
//   TEST_PLUGIN_HUGE       appends one layout of 2,147,483,647 rows and columns
//   TEST_PLUGIN_LOGGING    appends two layouts and writes "destroy" for each
//                          layout freed and "unload" when the library goes to
//                          the file named by $CARTAVELO_TEST_PLUGIN_LOG
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/abi/LabelPluginAbi.h"

namespace {

[[maybe_unused]] void Log(const char* word) {
  const char* path = std::getenv("CARTAVELO_TEST_PLUGIN_LOG");
  if (!path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", word);
    std::fclose(file);
  }
}

void Destroy(TAVLabelPageLayout* layout) {
#ifdef TEST_PLUGIN_LOGGING
  Log("destroy");
#endif
  delete layout;
}

[[maybe_unused]] int32_t Fill(TAVLabelsListHost* list, int count) {
  list->FreeAllAndClear(list->Context);
  uint32_t slot = list->RegisterClass(list->Context, &Destroy);
  int32_t last = AV_FAILED;
  for (int i = 0; i < count; ++i) {
    auto* layout = new (std::nothrow) TAVLabelPageLayout{};
    if (!layout) return AV_FAILED;
    layout->ClassSlot = slot;
    int length = std::snprintf(layout->Name, sizeof layout->Name, "Test %d", i);
    layout->NameLength = static_cast<uint8_t>(length);
    // One 2" x 4" label on a letter page.
    layout->Rows = 1;
    layout->Columns = 1;
    layout->LeftMargin = 0.5;
    layout->TopMargin = 0.5;
    layout->HorizontalPitch = 4;
    layout->VerticalPitch = 2;
    layout->LabelWidth = 4;
    layout->LabelHeight = 2;
    layout->PageHeight = 11;
    layout->PageWidth = 8.5;
#ifdef TEST_PLUGIN_HUGE
    layout->Rows = INT32_MAX;
    layout->Columns = INT32_MAX;
#endif
    int32_t index = list->Add(list->Context, layout);
    if (index < 0) {
      Destroy(layout);
      return last;
    }
    last = index;
#ifdef TEST_PLUGIN_MEDDLING
    layout->ClassSlot = 0xDEADBEEF;
#endif
  }
  return last;
}

#ifdef TEST_PLUGIN_LOGGING
__attribute__((destructor)) void Unloaded() { Log("unload"); }
#endif

}  // namespace

extern "C" {

int32_t AVLabelInterfaceVersion(void) {
#ifdef TEST_PLUGIN_OLD
  return 0;
#else
  return AV_LABEL_INTERFACE_VERSION;
#endif
}

#ifndef TEST_PLUGIN_NO_LIST
int32_t AVLabelList(TAVLabelsListHost** list) {
#if defined(TEST_PLUGIN_MANY)
  return Fill(*list, 300);
#elif defined(TEST_PLUGIN_HUGE)
  return Fill(*list, 1);
#else
  return Fill(*list, 2);
#endif
}
#endif

int32_t AVVersionText(const char* key, char* buffer, int32_t bufferSize) {
  if (std::strcmp(key, "FileVersion") != 0) return AV_NO_SUCH_KEY;
  if (bufferSize < 1) return AV_BUFFER_TOO_SMALL;
  buffer[0] = '\0';  // present but empty
  return AV_OK;
}

}  // extern "C"
