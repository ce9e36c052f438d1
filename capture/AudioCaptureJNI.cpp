// The JNI entry of AudioCapture.capture for current JVMs.
//
// The samples are read into a buffer of our own and copied into the Java
// array afterwards, a bounded block at a time: a read blocks until its
// samples have arrived, and holding the array's elements (a critical
// section) that long would stall the garbage collector.
#include <jni.h>
#include <stdio.h>

#include <mutex>

#include "AudioCapture.h"
#include "errors.h"

// Samples read and copied per block; 16 KiB of stack.
static const int block_samples = 8192;

static void raise(JNIEnv *env, const char *cls, const char *message)
{
    if (jclass c = env->FindClass(cls))
        env->ThrowNew(c, message);
}

extern "C" AL_API JNIEXPORT void JNICALL Java_AudioCapture_capture(JNIEnv *env, jobject self,
                                                                   jshortArray data, jint count)
{
    // The checks come before the first call's set-up, so a refused call
    // changes nothing.
    if (!data) {
        raise(env, "java/lang/NullPointerException", "data");
        return;
    }
    if (count < 0 || count > env->GetArrayLength(data)) {
        raise(env, "java/lang/ArrayIndexOutOfBoundsException",
              count < 0 ? "negative count" : "count exceeds the array");
        return;
    }
    // The first call's count sets the queue size, as through the stub,
    // whatever the block size here.  A failed open (on this call or the
    // first) or read throws IllegalStateException with the library's
    // message; the array keeps what earlier blocks of this call wrote.
    ALport port = capture::port(count);
    if (!port) {
        // The set-up's "Port opening error" ends no line (as the stub's
        // callers have it): here, where what a Java program prints next
        // would run on from it, the line is ended, once as it is printed.
        static std::once_flag ended;
        std::call_once(ended, [] { fputc('\n', stderr); });
        raise(env, "java/lang/IllegalStateException", capture::open_failure());
        return;
    }

    jshort block[block_samples];
    for (jint done = 0; done < count;) {
        const jint n = count - done < block_samples ? count - done : block_samples;
        ACarray array = {block};
        if (AudioCapture_capture(self, &array, n) < 0) {
            raise(env, "java/lang/IllegalStateException", al::last_message());
            return;
        }
        env->SetShortArrayRegion(data, done, n, block);
        done += n;
    }
}
