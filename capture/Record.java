import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.FileNotFoundException;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.util.Locale;

import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * Records some seconds through AudioCapture into a WAV file and prints what
 * was recorded: the number of samples, the peak level and the dominant
 * frequency.
 *
 *     java -jar AudioCapture.jar SECONDS FILE.wav
 *
 * Every failure is one line on the standard error stream, with exit status
 * 2 for bad arguments and 1 for the rest.
 */
public class Record {
    /** The rate AudioCapture records at. */
    public static final float RATE = 8000f;
    /** Samples per capture call: half a second, which is also what the input queues. */
    static final int BLOCK = 4000;

    public static void main(String[] args) {
        if (args.length != 2)
            fail(2, "usage: java -jar AudioCapture.jar SECONDS FILE.wav");
        double seconds = Double.NaN;
        try {
            seconds = Double.parseDouble(args[0]);
        } catch (NumberFormatException e) {
            // said below, as for a number out of range
        }
        if (!(seconds >= 0 && seconds <= 3600))
            fail(2, "Record: SECONDS must be a number from 0 to 3600: " + args[0]);
        File file = new File(args[1]);
        // The file is opened before recording, so that a path that cannot
        // be written is said at once, not after the whole duration.
        boolean existed = file.exists();
        short[] samples;
        try (OutputStream out = open(file)) {
            try {
                samples = record(new AudioCapture(), (int) Math.round(seconds * RATE));
            } catch (IllegalStateException | LinkageError e) {
                if (!existed)
                    file.delete();
                fail(1, "Record: cannot record: " + e.getMessage());
                return;
            }
            write(samples, out);
        } catch (IOException e) {
            fail(1, "Record: cannot write " + file + ": " + e.getMessage());
            return;
        }
        System.out.printf(Locale.ROOT, "%s: %d samples at %.0f Hz (%.2f s)%n", file.getPath(),
                samples.length, RATE, samples.length / RATE);
        double peak = peakDbfs(samples);
        System.out.println(peak == Double.NEGATIVE_INFINITY ? "peak level: -inf dBFS (silence)"
                : String.format(Locale.ROOT, "peak level: %.1f dBFS", peak));
        System.out.printf(Locale.ROOT, "dominant frequency: %.1f Hz%n",
                dominantFrequency(samples, RATE));
    }

    static void fail(int status, String message) {
        System.err.println(message);
        System.exit(status);
    }

    static OutputStream open(File file) {
        try {
            return new FileOutputStream(file);
        } catch (FileNotFoundException e) {
            // Its message is the path and the reason: "x.wav (Permission denied)".
            fail(1, "Record: cannot write " + e.getMessage());
            return null;
        }
    }

    /** count samples, read in blocks of BLOCK. */
    static short[] record(AudioCapture capture, int count) {
        short[] all = new short[count];
        short[] block = new short[Math.min(BLOCK, count)];
        for (int done = 0; done < count;) {
            int n = Math.min(block.length, count - done);
            capture.capture(block, n);
            System.arraycopy(block, 0, all, done, n);
            done += n;
        }
        return all;
    }

    /** The samples' format: 8000 Hz, 16-bit signed, mono, little-endian as WAV holds them. */
    static AudioFormat format() {
        return new AudioFormat(RATE, 16, 1, true, false);
    }

    /** Writes the samples as a WAV file through the standard writer. */
    static void write(short[] samples, File file) throws IOException {
        try (OutputStream out = new FileOutputStream(file)) {
            write(samples, out);
        }
    }

    /** Writes the samples as a WAV stream, its length known, through the standard writer. */
    static void write(short[] samples, OutputStream out) throws IOException {
        byte[] bytes = new byte[2 * samples.length];
        for (int i = 0; i < samples.length; i++) {
            bytes[2 * i] = (byte) samples[i];
            bytes[2 * i + 1] = (byte) (samples[i] >> 8);
        }
        try (AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(bytes), format(),
                samples.length)) {
            AudioSystem.write(in, AudioFileFormat.Type.WAVE, out);
        }
    }

    /** The largest magnitude relative to full scale (32768), in dB; -Infinity for silence. */
    static double peakDbfs(short[] samples) {
        int peak = 0;
        for (short s : samples)
            peak = Math.max(peak, Math.abs((int) s));
        return 20 * Math.log10(peak / 32768.0);
    }

    /**
     * The frequency of the strongest spectral peak, in Hz; 0 when there is
     * none (silence, or no samples).  The mean is removed, the samples are
     * Hann-windowed and zero-padded to at least twice their length, and the
     * peak bin is refined by a parabola through the log magnitudes of it and
     * its neighbours.
     */
    static double dominantFrequency(short[] samples, double rate) {
        final int n = samples.length;
        if (n < 2)
            return 0;
        int size = 1;
        while (size < 2 * n)
            size <<= 1;
        double mean = 0;
        for (short s : samples)
            mean += s;
        mean /= n;
        double[] re = new double[size], im = new double[size];
        for (int i = 0; i < n; i++) {
            double w = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1));
            re[i] = (samples[i] - mean) * w;
        }
        fft(re, im);
        double[] mag = new double[size / 2 + 1];
        int best = 1;
        for (int k = 0; k <= size / 2; k++) {
            mag[k] = Math.hypot(re[k], im[k]);
            if (k >= 1 && mag[k] > mag[best])
                best = k;
        }
        if (!(mag[best] > 1e-9 * n))
            return 0;
        double offset = 0;
        if (best > 0 && best < size / 2) {
            double a = Math.log(mag[best - 1] + 1e-300), b = Math.log(mag[best]),
                   c = Math.log(mag[best + 1] + 1e-300);
            double d = a - 2 * b + c;
            if (d < 0)
                offset = 0.5 * (a - c) / d;
        }
        return (best + offset) * rate / size;
    }

    /** In-place iterative radix-2 FFT; the length is a power of two. */
    static void fft(double[] re, double[] im) {
        final int n = re.length;
        for (int i = 1, j = 0; i < n; i++) {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j) {
                double t = re[i]; re[i] = re[j]; re[j] = t;
                t = im[i]; im[i] = im[j]; im[j] = t;
            }
        }
        for (int len = 2; len <= n; len <<= 1) {
            final int half = len >> 1;
            final double step = -2 * Math.PI / len;
            for (int k = 0; k < half; k++) {
                final double wr = Math.cos(step * k), wi = Math.sin(step * k);
                for (int i = k; i < n; i += len) {
                    final int j = i + half;
                    final double xr = re[j] * wr - im[j] * wi, xi = re[j] * wi + im[j] * wr;
                    re[j] = re[i] - xr;
                    im[j] = im[i] - xi;
                    re[i] += xr;
                    im[i] += xi;
                }
            }
        }
    }
}
