/* The mark of what libtyxapi exports: everything else in the library stays hidden. */
#ifndef TYX_EXPORT_H
#define TYX_EXPORT_H

#if defined(__GNUC__)
#define TYX_EXPORT __attribute__((visibility("default")))
#else
#define TYX_EXPORT
#endif

#endif
