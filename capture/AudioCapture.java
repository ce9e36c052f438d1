import java.io.File;
import java.net.URISyntaxException;

/**
 * Records 16-bit mono audio at 8000 samples per second from the audio
 * hardware's input, one block per call, through the native library
 * AudioCapt.so.
 *
 * The library is loaded from the path in the system property
 * {@code audiocapt.library} when it is set, else from the directory that
 * holds this class (its jar, or its class files).
 */
public class AudioCapture {
    /** The system property naming AudioCapt.so. */
    public static final String LIBRARY_PROPERTY = "audiocapt.library";

    static {
        System.load(libraryPath());
    }

    /**
     * Reads count samples into data[0] to data[count - 1], blocking until
     * they have arrived.  The first call in a process opens the input; its
     * count also sets how many samples the input queues between calls.
     *
     * @throws NullPointerException if data is null
     * @throws ArrayIndexOutOfBoundsException if count is negative or larger
     *         than data
     * @throws IllegalStateException if the input could not be opened (on
     *         this call or the first, which is not tried again) or a read
     *         failed, with the library's message, for example
     *         "ALopenport: unable to access audio device /dev/hdsp/hdsp0master"
     */
    public native void capture(short[] data, int count);

    static String libraryPath() {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path != null && !path.isEmpty())
            return new File(path).getAbsolutePath();
        try {
            File where = new File(AudioCapture.class.getProtectionDomain().getCodeSource()
                    .getLocation().toURI());
            File dir = where.isDirectory() ? where : where.getParentFile();
            return new File(dir, "AudioCapt.so").getAbsolutePath();
        } catch (URISyntaxException | RuntimeException e) {
            throw new UnsatisfiedLinkError("cannot tell where AudioCapt.so is; set -D"
                    + LIBRARY_PROPERTY + "=/path/to/AudioCapt.so");
        }
    }
}
