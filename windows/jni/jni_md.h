/* The Windows forms of the JNI platform definitions, for the JDK's portable
 * jni.h: exported natives, the stdcall convention of the Windows JVM (no-op on
 * x64) and the Windows data model, where long stays 32 bits. */
#ifndef PALM_WINDOWS_JNI_MD_H
#define PALM_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
