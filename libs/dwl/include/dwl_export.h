/* The mark of what libdwl exports: everything else in the library stays hidden. */
#ifndef DWL_EXPORT_H
#define DWL_EXPORT_H

#if defined(__GNUC__)
#define DWL_EXPORT __attribute__((visibility("default")))
#else
#define DWL_EXPORT
#endif

#endif
