/* SPDX-License-Identifier: MIT */
/* Export marker of the module's C ABI: everything else stays hidden. */
#ifndef KEMI_EXPORT_H
#define KEMI_EXPORT_H

#if defined(KEMI_BUILDING_MODULE)
#define KEMI_EXPORT __attribute__((visibility("default")))
#else
#define KEMI_EXPORT
#endif

#ifdef __cplusplus
#define KEMI_EXTERN_C_BEGIN extern "C" {
#define KEMI_EXTERN_C_END }
#else
#define KEMI_EXTERN_C_BEGIN
#define KEMI_EXTERN_C_END
#endif

#endif
