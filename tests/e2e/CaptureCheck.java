import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.util.Arrays;

import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * AudioCapture on the JVM against the built library; one mode per process,
 * since the capture method sets up once per process.
 *
 *     CaptureCheck tone HZ   the driver's tone comes back at HZ (within 2 Hz)
 *                            at about -12 dBFS, through the demo's recording
 *                            and WAV writer; bad arguments throw first
 *     CaptureCheck ramp      the counting input arrives in order, with no
 *                            gap across calls of many sizes
 *     CaptureCheck unopened  the driver refuses its settings: every call
 *                            throws IllegalStateException with the library's
 *                            message and leaves the array as it was
 *     CaptureCheck wav PATH HZ [RATE]
 *                            writes a WAV file of 3 s of a tone at HZ, a
 *                            quarter of full scale, at RATE (by default the
 *                            capture's)
 *     CaptureCheck file PATH HZ
 *                            the driver's input is that file: the tone check,
 *                            and the recording is the file's first samples
 *                            (resampled: the tone's, within a tolerance)
 *     CaptureCheck demo DIR  the demo (Record) in JVMs of its own, files in
 *                            DIR: bad arguments, a path it cannot write and a
 *                            port it cannot open each end it with one line
 *                            and its status, the path before the port
 *
 * Exits with status 1 and a message on the first failed check.
 */
public class CaptureCheck {
    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("tone"))
            tone(Double.parseDouble(args[1]));
        else if (args.length == 1 && args[0].equals("ramp"))
            ramp();
        else if (args.length == 1 && args[0].equals("unopened"))
            unopened();
        else if ((args.length == 3 || args.length == 4) && args[0].equals("wav"))
            writeTone(new File(args[1]), Double.parseDouble(args[2]),
                    args.length == 4 ? Float.parseFloat(args[3]) : Record.RATE);
        else if (args.length == 3 && args[0].equals("file"))
            file(new File(args[1]), Double.parseDouble(args[2]));
        else if (args.length == 2 && args[0].equals("demo"))
            demo(new File(args[1]));
        else
            throw new IllegalArgumentException("usage: CaptureCheck tone HZ | ramp | unopened"
                    + " | wav PATH HZ [RATE] | file PATH HZ | demo DIR");
        System.out.println("CaptureCheck " + String.join(" ", args) + ": ok");
    }

    static void check(boolean ok, String what) {
        if (!ok)
            throw new AssertionError(what);
    }

    static final short UNTOUCHED = 0x5a5a;

    static short[] untouched(int length) {
        short[] a = new short[length];
        Arrays.fill(a, UNTOUCHED);
        return a;
    }

    static Throwable expectThrows(Class<? extends Throwable> type, Runnable call, String what) {
        try {
            call.run();
        } catch (Throwable t) {
            check(type.isInstance(t), what + ": threw " + t + ", want " + type.getName());
            return t;
        }
        throw new AssertionError(what + ": threw nothing, want " + type.getName());
    }

    /** The samples of a 16-bit mono WAV file at rate, checked. */
    static short[] readWav(File file, float rate) throws IOException, UnsupportedAudioFileException {
        try (AudioInputStream in = AudioSystem.getAudioInputStream(file)) {
            AudioFormat f = in.getFormat();
            check(f.getEncoding() == AudioFormat.Encoding.PCM_SIGNED && f.getSampleRate() == rate
                    && f.getChannels() == 1 && f.getSampleSizeInBits() == 16,
                    file + ": the WAV file's format is " + f);
            byte[] bytes = in.readAllBytes();
            check(bytes.length == 2 * in.getFrameLength(), file + ": the WAV file holds "
                    + bytes.length + " bytes for " + in.getFrameLength() + " frames");
            short[] samples = new short[bytes.length / 2];
            for (int i = 0; i < samples.length; i++)
                samples[i] = f.isBigEndian()
                        ? (short) ((bytes[2 * i] << 8) | (bytes[2 * i + 1] & 0xff))
                        : (short) ((bytes[2 * i + 1] << 8) | (bytes[2 * i] & 0xff));
            return samples;
        }
    }

    static double toneSample(double hz, double i, float rate) {
        return 8192 * Math.sin(2 * Math.PI * hz * i / rate);
    }

    static void writeTone(File file, double hz, float rate) throws IOException {
        byte[] bytes = new byte[2 * 3 * (int) rate];
        for (int i = 0; i < bytes.length / 2; i++) {
            short s = (short) Math.round(toneSample(hz, i, rate));
            bytes[2 * i] = (byte) s;
            bytes[2 * i + 1] = (byte) (s >> 8);
        }
        try (AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(bytes),
                new AudioFormat(rate, 16, 1, true, false), bytes.length / 2)) {
            AudioSystem.write(in, AudioFileFormat.Type.WAVE, file);
        }
    }

    /**
     * The recording is the file's from its first sample, with no silence
     * before it, although the capture sets the input rate just before its
     * port starts the clock: at the file's own rate bit for bit; at another
     * rate (a file that writeTone wrote) each sample within 0.1 % of full
     * scale of the tone at its time, the first twenty within 3 % (the
     * resampler's filter rings at the file's onset) where a sample lost or
     * repeated is off by up to 24 %.
     */
    static void file(File file, double hz) throws IOException, UnsupportedAudioFileException {
        short[] recorded = tone(hz);
        float rate = AudioSystem.getAudioFileFormat(file).getFormat().getSampleRate();
        short[] played = readWav(file, rate);
        double worst = 0;
        for (int i = 0; i < recorded.length; i++) {
            if (rate == Record.RATE) {
                check(recorded[i] == played[i], "sample " + i + " is " + recorded[i]
                        + ", the file's " + played[i]);
                continue;
            }
            double off = Math.abs(recorded[i] - toneSample(hz, i, Record.RATE));
            check(off <= (i < 20 ? 983 : 33), "sample " + i + " is " + recorded[i] + ", the tone's "
                    + toneSample(hz, i, Record.RATE));
            worst = Math.max(worst, off);
        }
        System.out.printf("the file's first %d samples (at %.0f Hz; off by %.0f at most)%n",
                recorded.length, rate, worst);
    }

    static short[] tone(double hz) throws IOException, UnsupportedAudioFileException {
        AudioCapture capture = new AudioCapture();

        // Refused before anything is read or set up.
        short[] small = untouched(10);
        expectThrows(NullPointerException.class, () -> capture.capture(null, 1), "null array");
        expectThrows(ArrayIndexOutOfBoundsException.class, () -> capture.capture(small, 11),
                "count 11 on 10 elements");
        expectThrows(ArrayIndexOutOfBoundsException.class, () -> capture.capture(small, -1),
                "count -1");
        check(Arrays.equals(small, untouched(10)), "a refused call wrote the array");

        final int count = 8000;
        short[] samples = Record.record(capture, count);
        File file = File.createTempFile("capture", ".wav");
        file.deleteOnExit();
        Record.write(samples, file);

        short[] written = readWav(file, Record.RATE);
        check(written.length == count, "the WAV file holds " + written.length + " frames, want "
                + count);
        for (int i = 0; i < count; i++)
            check(written[i] == samples[i], "WAV sample " + i + " is " + written[i] + ", recorded "
                    + samples[i]);

        double found = Record.dominantFrequency(samples, Record.RATE);
        check(Math.abs(found - hz) <= 2, "dominant frequency " + found + " Hz, want " + hz);
        // The driver's tone is a sine at a quarter of full scale.
        double peak = Record.peakDbfs(samples);
        check(peak > -13 && peak < -11, "peak " + peak + " dBFS, want about -12");
        System.out.printf("%d samples, %.2f Hz, %.2f dBFS%n", count, found, peak);
        return samples;
    }

    /** The mono 16-bit sample of ramp frame f: the mean of its first two words, top 16 bits. */
    static short rampSample(long f) {
        return (short) (((rampWord(f, 0) + rampWord(f, 1)) >> 9) & 0xffff);
    }

    /** The ramp's word: the low 24 bits of (4f + channel) x 0x10101, sign-extended. */
    static int rampWord(long f, int channel) {
        int v = (int) (((4 * f + channel) * 0x10101L) & 0xffffff);
        return (v << 8) >> 8;
    }

    /** The open fails on the first call; neither it nor a later one is silent. */
    static void unopened() {
        AudioCapture capture = new AudioCapture();
        final String want = "ALopenport: unable to access audio device /dev/hdsp/hdsp0master";
        for (int count : new int[] {1000, 1000, 0, 20000}) {
            short[] data = untouched(count + 5);
            String what = "call of " + count;
            Throwable t = expectThrows(IllegalStateException.class,
                    () -> capture.capture(data, count), what);
            check(want.equals(t.getMessage()), what + ": message \"" + t.getMessage()
                    + "\", want \"" + want + "\"");
            check(Arrays.equals(data, untouched(count + 5)), what + " wrote the array");
        }
    }

    static void ramp() {
        AudioCapture capture = new AudioCapture();
        // The first count sets the queue: 100000 samples, over a second of
        // input at the clock speed the test runs at, so the ring does not
        // fill between calls.  The sizes straddle the native block size.
        final int[] counts = {100000, 1, 7, 0, 100, 8191, 8192, 8193, 20000, 3, 4000, 16385};
        long frame = 0;
        for (int count : counts) {
            short[] data = untouched(count + 5);
            capture.capture(data, count);
            for (int i = 0; i < count; i++, frame++)
                check(data[i] == rampSample(frame), "call of " + count + ": sample " + i
                        + " (frame " + frame + ") is " + data[i] + ", want " + rampSample(frame));
            for (int i = count; i < data.length; i++)
                check(data[i] == UNTOUCHED, "call of " + count + " wrote element " + i);
        }
        System.out.println(frame + " samples in order");
    }

    /** What a run of the demo did: its exit status, and what it wrote where. */
    static final class Run {
        int status;
        String out, err;
    }

    /** Record with args in a JVM of its own, on this one's class path, HDSP_INPUT input. */
    static Run runDemo(String input, String... args) throws IOException, InterruptedException {
        java.util.List<String> command = new java.util.ArrayList<>();
        command.add(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        String library = System.getProperty(AudioCapture.LIBRARY_PROPERTY);
        if (library != null)
            command.add("-D" + AudioCapture.LIBRARY_PROPERTY + "=" + library);
        command.add("Record");
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("HDSP_INPUT", input);
        builder.environment().put("HDSP_CLOCK_SPEED", "10");
        File out = File.createTempFile("demo", ".out"), err = File.createTempFile("demo", ".err");
        out.deleteOnExit();
        err.deleteOnExit();
        Process p = builder.redirectOutput(out).redirectError(err).start();
        Run run = new Run();
        run.status = p.waitFor();
        run.out = new String(java.nio.file.Files.readAllBytes(out.toPath()));
        run.err = new String(java.nio.file.Files.readAllBytes(err.toPath()));
        return run;
    }

    static void demo(File dir) throws Exception {
        dir.mkdirs();
        File written = new File(dir, "demo.wav"), unopened = new File(dir, "unopened.wav");
        written.delete();
        unopened.delete();
        String nowhere = new File(dir, "no/such/folder/x.wav").getPath();
        final String refused = "ALopenport: unable to access audio device /dev/hdsp/hdsp0master";
        // input, arguments, status, the last line of stderr, and what
        // stderr holds before it (null: nothing).
        Object[][] cases = {
            {"tone", new String[] {"abc", written.getPath()}, 2,
                "Record: SECONDS must be a number from 0 to 3600: abc", null},
            {"tone", new String[] {"-1", written.getPath()}, 2,
                "Record: SECONDS must be a number from 0 to 3600: -1", null},
            {"tone", new String[] {"1"}, 2, "usage: java -jar AudioCapture.jar SECONDS FILE.wav", null},
            // The path before the port: the input is never opened.
            {"bogus", new String[] {"1", nowhere}, 1,
                "Record: cannot write " + nowhere + " (No such file or directory)", null},
            {"tone", new String[] {"1", dir.getPath()}, 1,
                "Record: cannot write " + dir.getPath() + " (Is a directory)", null},
            // The library's report, the demo's message on a line of its own.
            {"bogus", new String[] {"1", unopened.getPath()}, 1, "Record: cannot record: " + refused,
                "Port opening error\n"},
            {"tone", new String[] {"0.5", written.getPath()}, 0, "", null},
        };
        // Every case is run and every failure said, then the check fails.
        java.util.List<String> failures = new java.util.ArrayList<>();
        for (Object[] c : cases) {
            String[] args = (String[]) c[1];
            String what = "Record " + String.join(" ", args) + " (HDSP_INPUT=" + c[0] + ")";
            Run run = runDemo((String) c[0], args);
            if (run.status != (int) c[2])
                failures.add(what + ": exit status " + run.status + ", want " + c[2]);
            if (!run.err.isEmpty() && !run.err.endsWith("\n"))
                failures.add(what + ": stderr ends no line");
            String body = run.err.endsWith("\n") ? run.err.substring(0, run.err.length() - 1) : run.err;
            int cut = body.lastIndexOf('\n');
            String last = body.substring(cut + 1), before = cut < 0 ? "" : body.substring(0, cut + 1);
            if (!last.equals(c[3]))
                failures.add(what + ": the last line of stderr is \"" + last + "\", want \"" + c[3] + "\"");
            if (c[4] == null ? !before.isEmpty() : !before.endsWith((String) c[4]))
                failures.add(what + ": before the last line, stderr has\n" + before);
        }
        if (written.length() != 44 + 2 * 4000)
            failures.add(written + " holds " + written.length() + " bytes");
        if (unopened.exists())
            failures.add(unopened + " made although nothing was recorded");
        check(failures.isEmpty(), String.join("\n", failures));
        System.out.println("the demo's failures: one line each");
    }
}
