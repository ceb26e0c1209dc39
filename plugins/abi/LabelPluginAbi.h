/* The one interface between the program and its label-format plug-ins,
 * shared by both sides and compiled as C or C++.
 *
 * A plug-in is an ELF shared object named "AV*.plg" in the folder
 * "Label Plugins" beside the program. The host loads it with
 * dlopen(RTLD_NOW | RTLD_LOCAL) on exactly that path, checks
 * AVLabelInterfaceVersion() against AV_LABEL_INTERFACE_VERSION, and calls
 * AVLabelList once with the address of a variable that holds its layout list:
 *
 *   TAVLabelsListHost* list = &host;          // the host's list object
 *   AVLabelList(&list);                       // the plug-in empties it, then appends
 *   ...                                       // the host reads the layouts
 *   host.FreeAllAndClear(host.Context);       // every layout through its own class
 *   dlclose(library);                         // only now: the destroy code lives there
 *
 * Rules both sides keep:
 * - Only the entry points below are exported; everything else of a plug-in
 *   has hidden visibility, so two plug-ins never bind to each other's code.
 * - No exception crosses the boundary in either direction: every entry point
 *   and every host callback catches everything and answers a code.
 * - A layout is made and destroyed by the plug-in that made it: it registers
 *   its destroy function with the host's list and writes the 32-bit class
 *   slot it gets into the layout; the host destroys a layout by calling the
 *   function of its slot, and unloads a plug-in only after every layout of
 *   that plug-in is gone. No pointer is stored in a layout.
 * - The host list holds at most AV_LABEL_MAX_LAYOUTS layouts; Add refuses
 *   the next one (the plug-in then destroys it itself).
 *
 * The calling convention is the platform's one C convention. */
#ifndef CARTAVELO_PLUGINS_ABI_LABELPLUGINABI_H
#define CARTAVELO_PLUGINS_ABI_LABELPLUGINABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AV_LABEL_INTERFACE_VERSION 1
/* Layouts are addressed by an 8-bit index. */
#define AV_LABEL_MAX_LAYOUTS 256

#define AV_LABEL_EXPORT __attribute__((visibility("default")))

/* Codes the entry points answer. */
#define AV_OK 0
#define AV_FAILED (-1)
#define AV_NO_SUCH_KEY (-2)
#define AV_BUFFER_TOO_SMALL (-3)

/* The unit byte that marks millimetres; any other value means inches. */
#define AV_UNIT_MILLIMETRES 2

/* One label-page layout: 356 bytes, little-endian, lengths in inches unless
 * Unit is AV_UNIT_MILLIMETRES. The offsets are part of the contract between
 * separately built libraries. */
struct __attribute__((packed, aligned(4))) TAVLabelPageLayout {
  uint32_t ClassSlot;         /* 0: the slot of the destroy function that frees it */
  uint8_t NameLength;         /* 4: length-prefixed name of at most 255 bytes */
  char Name[255];             /* 5 */
  int32_t Rows;               /* 260: labels per column of the sheet */
  int32_t Columns;            /* 264: labels per row of the sheet */
  int32_t Reserved1;          /* 268 */
  double LeftMargin;          /* 272: page edge to the first column; the right margin is equal */
  double TopMargin;           /* 280: page edge to the first row; the bottom margin is equal */
  double HorizontalPitch;     /* 288: left edge to the next column's left edge */
  double VerticalPitch;       /* 296: top edge to the next row's top edge */
  double LabelWidth;          /* 304 */
  double LabelHeight;         /* 312 */
  double HorizontalTextInset; /* 320 */
  double VerticalTextInset;   /* 328 */
  double PageHeight;          /* 336 */
  double PageWidth;           /* 344 */
  uint8_t Unit;               /* 352 */
  uint8_t Reserved2[3];       /* 353 */
};
typedef struct TAVLabelPageLayout TAVLabelPageLayout;

typedef void (*TAVDestroyLayout)(TAVLabelPageLayout* layout);

/* The host's layout list as a plug-in sees it. Size lets the host grow the
 * record later; a plug-in uses only what it knows. Every callback catches
 * everything on the host side. */
struct TAVLabelsListHost {
  uint32_t Size; /* sizeof(TAVLabelsListHost) as the host built it */
  void* Context;
  /* The class slot for this destroy function (the same slot every time for
   * one function); 0 when refused. */
  uint32_t (*RegisterClass)(void* context, TAVDestroyLayout destroy);
  /* Destroys every layout of the list through its own class, then empties it. */
  void (*FreeAllAndClear)(void* context);
  /* Appends a layout whose ClassSlot was registered; its index, or -1 when
   * refused (list full, unknown slot), and the caller still owns it. */
  int32_t (*Add)(void* context, TAVLabelPageLayout* layout);
};
typedef struct TAVLabelsListHost TAVLabelsListHost;

/* The entry points a plug-in exports, and the host's types for them. */

/* AV_LABEL_INTERFACE_VERSION of the header the plug-in was built with. */
AV_LABEL_EXPORT int32_t AVLabelInterfaceVersion(void);
typedef int32_t (*TAVLabelInterfaceVersion)(void);

/* Fills *list with this plug-in's layouts in table order; the index of the
 * last layout appended, or AV_FAILED. */
AV_LABEL_EXPORT int32_t AVLabelList(TAVLabelsListHost** list);
typedef int32_t (*TAVLabelList)(TAVLabelsListHost** list);

/* One text of the plug-in's version block ("FileVersion", "FileDescription",
 * "ProductName", "InternalName", "OriginalFilename"), NUL-terminated into
 * buffer; AV_NO_SUCH_KEY for another key, AV_BUFFER_TOO_SMALL when it does
 * not fit. ELF files carry no version resource, so the plug-in answers. */
AV_LABEL_EXPORT int32_t AVVersionText(const char* key, char* buffer, int32_t bufferSize);
typedef int32_t (*TAVVersionText)(const char* key, char* buffer, int32_t bufferSize);

#ifdef __cplusplus
}

static_assert(offsetof(TAVLabelPageLayout, ClassSlot) == 0);
static_assert(offsetof(TAVLabelPageLayout, NameLength) == 4);
static_assert(offsetof(TAVLabelPageLayout, Name) == 5);
static_assert(offsetof(TAVLabelPageLayout, Rows) == 260);
static_assert(offsetof(TAVLabelPageLayout, Columns) == 264);
static_assert(offsetof(TAVLabelPageLayout, Reserved1) == 268);
static_assert(offsetof(TAVLabelPageLayout, LeftMargin) == 272);
static_assert(offsetof(TAVLabelPageLayout, TopMargin) == 280);
static_assert(offsetof(TAVLabelPageLayout, HorizontalPitch) == 288);
static_assert(offsetof(TAVLabelPageLayout, VerticalPitch) == 296);
static_assert(offsetof(TAVLabelPageLayout, LabelWidth) == 304);
static_assert(offsetof(TAVLabelPageLayout, LabelHeight) == 312);
static_assert(offsetof(TAVLabelPageLayout, HorizontalTextInset) == 320);
static_assert(offsetof(TAVLabelPageLayout, VerticalTextInset) == 328);
static_assert(offsetof(TAVLabelPageLayout, PageHeight) == 336);
static_assert(offsetof(TAVLabelPageLayout, PageWidth) == 344);
static_assert(offsetof(TAVLabelPageLayout, Unit) == 352);
static_assert(offsetof(TAVLabelPageLayout, Reserved2) == 353);
static_assert(sizeof(TAVLabelPageLayout) == 356);
#else
_Static_assert(sizeof(TAVLabelPageLayout) == 356, "the layout record is 356 bytes");
#endif

#endif /* CARTAVELO_PLUGINS_ABI_LABELPLUGINABI_H */
