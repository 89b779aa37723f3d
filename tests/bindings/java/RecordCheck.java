import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import java.util.concurrent.TimeUnit;
import tsrecorder.EncodingSetting;
import tsrecorder.Recording;
import tsrecorder.TsRecorder;

/**
 * Records through bindings/java on the JVM (Linux), from the host library with
 * the simulated encoder inside:
 *   java -Dtsrecorder.library=LIBRARY RecordCheck record DIGEST   start/stop cycles, every byte hashed,
 *                                                                the GC run in each; settings
 *   java -Dtsrecorder.library=LIBRARY RecordCheck events          removal and mode change reach Java
 * The callbacks come from the simulator's threads, as the SDK's do on Windows.
 */
public final class RecordCheck {
    private static int failures;

    private static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("FAIL " + what);
            ++failures;
        }
    }

    private static void until(BooleanSupplier test, String what) throws InterruptedException {
        long deadline = System.nanoTime() + 20_000_000_000L;
        while (!test.getAsBoolean()) {
            if (System.nanoTime() > deadline) throw new IllegalStateException("timed out waiting for " + what);
            Thread.sleep(2);
        }
    }

    private static boolean same(EncodingSetting a, EncodingSetting b) {
        return a.framerateCode == b.framerateCode && a.videoBitrate == b.videoBitrate && a.bFrames == b.bFrames
            && a.audioBitrate == b.audioBitrate && a.cabac == b.cabac;
    }

    public static void main(String[] args) throws Exception {
        List<String> found = new ArrayList<>();
        TsRecorder.setDeviceDiscoverCallback(name -> { synchronized (found) { found.add(name); } });
        BooleanSupplier attached = () -> { synchronized (found) { return !found.isEmpty(); } };

        if (args[0].equals("record")) {
            List<byte[]> batches = new ArrayList<>();
            Consumer<byte[]> onBatch = batch -> { synchronized (batches) { batches.add(batch); } };
            TsRecorder.setMPEG2TSPacketCallback(onBatch);
            check(TsRecorder.initRecorders(), "initRecorders() started discovery");
            until(attached, "the device");
            check(found.get(0).equals("Simulated Encoder"), "the device is " + found.get(0));

            long received = 0;
            long hash = 0xcbf29ce484222325L;
            int hashed = 0;
            int outOfSync = 0;
            int oversized = 0;
            for (int cycle = 0; cycle < 10; ++cycle) {
                final int start;
                synchronized (batches) { start = batches.size(); }
                check(TsRecorder.startCapture() >= 0, "cycle " + cycle + ": startCapture()");
                System.gc();  // the callback objects must survive collections while the library holds them
                // A new callback takes over mid-capture; the replaced one may still run.
                until(() -> { synchronized (batches) { return batches.size() >= start + 1; } }, "a batch");
                TsRecorder.setMPEG2TSPacketCallback(batch -> onBatch.accept(batch));
                System.gc();
                until(() -> { synchronized (batches) { return batches.size() >= start + 2; } }, "two batches");
                check(TsRecorder.stopCapture() >= 0, "cycle " + cycle + ": stopCapture()");
                List<byte[]> fresh;
                synchronized (batches) {
                    fresh = new ArrayList<>(batches.subList(hashed, batches.size()));
                    hashed = batches.size();
                }
                for (byte[] batch : fresh) {
                    for (long i = (188 - received % 188) % 188; i < batch.length; i += 188) {
                        if (batch[(int) i] != 0x47) ++outOfSync;
                    }
                    if (batch.length > 131071) ++oversized;
                    for (byte b : batch) hash = (hash ^ (b & 0xff)) * 0x100000001b3L;
                    received += batch.length;
                }
                String line = new String(Files.readAllBytes(Paths.get(args[1])), "US-ASCII").trim();
                String mine = String.format("bytes=%d fnv1a64=%016x", received, hash);
                check(line.equals(mine), "cycle " + cycle + ": the simulator sent " + line + ", received " + mine);
            }
            check(outOfSync == 0 && oversized == 0, outOfSync + " packets out of sync, " + oversized + " batches too big");

            EncodingSetting before = TsRecorder.getEncodingSetting();
            EncodingSetting wanted = new EncodingSetting();
            wanted.framerateCode = before.framerateCode == TsRecorder.FRAMERATE_50P ? TsRecorder.FRAMERATE_30P
                                                                                     : TsRecorder.FRAMERATE_50P;
            wanted.videoBitrate = before.videoBitrate == 4_000_000 ? 6_000_000 : 4_000_000;
            wanted.bFrames = (byte) (1 - before.bFrames);
            wanted.audioBitrate = before.audioBitrate == 128_000 ? 192_000 : 128_000;
            wanted.cabac = (byte) (1 - before.cabac);
            check(TsRecorder.setEncodingSetting(wanted), "setEncodingSetting() applied");
            EncodingSetting after = TsRecorder.getEncodingSetting();
            check(same(after, wanted), "read back " + after + ", wrote " + wanted);
            EncodingSetting refused = TsRecorder.getEncodingSetting();
            refused.videoBitrate = 500_000_000;
            check(!TsRecorder.setEncodingSetting(refused), "a refused bitrate is refused");
            check(same(TsRecorder.getEncodingSetting(), after), "a refused write changes nothing");
            TsRecorder.shutdownRecorders();
            System.err.println(failures == 0 ? "java: 10 cycles, " + received + " bytes as the simulator sent them; settings round trip"
                                             : "java: " + failures + " checks failed");
        } else if (args[0].equals("events")) {
            List<String> removed = new ArrayList<>();
            List<Integer> modes = new ArrayList<>();
            TsRecorder.setDeviceRemovedCallback(name -> { synchronized (removed) { removed.add(name); } });
            TsRecorder.setModeChangeCallback(mode -> { synchronized (modes) { modes.add(mode); } });
            check(TsRecorder.initRecorders(), "initRecorders() started discovery");
            System.gc();
            until(() -> {
                synchronized (removed) {
                    synchronized (modes) { return attached.getAsBoolean() && !removed.isEmpty() && !modes.isEmpty(); }
                }
            }, "the device, its removal and the mode change");
            check(found.equals(List.of("Encoder Two")), "found " + found);
            check(removed.equals(List.of("Encoder Two")), "removed " + removed);
            check(modes.equals(List.of(TsRecorder.MODE_ENCODING)), "mode changes " + modes);
            TsRecorder.shutdownRecorders();
            System.err.println(failures == 0 ? "java: arrival, removal and mode change reached Java"
                                             : "java: " + failures + " checks failed");
        } else if (args[0].equals("recording")) {
            recording(args[1]);
        } else if (args[0].equals("reconnect")) {
            reconnect();
        } else {
            System.err.println("unknown mode " + args[0]);
            System.exit(2);
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    static long digestBytes(String path) throws Exception {
        String line = new String(Files.readAllBytes(Paths.get(path))).trim();
        return Long.parseLong(line.split(" ")[0].substring("bytes=".length()));
    }

    // The Recording: settings checked, iteration to the end, a full queue
    // dropping and counting, try-with-resources stopping a running capture.
    static void recording(String digest) throws Exception {
        long sent = 0;
        for (int[] c : new int[][] {{0, 25}, {0, TsRecorder.FRAMERATE_25P + 1}, {1, 2}, {1, -1}, {2, 7}}) {
            EncodingSetting s = new EncodingSetting();
            s.framerateCode = c[0] == 0 ? c[1] : TsRecorder.FRAMERATE_25P;
            if (c[0] == 1) s.bFrames = (byte) c[1];
            if (c[0] == 2) s.cabac = (byte) c[1];
            boolean refused = false;
            try {
                TsRecorder.setEncodingSetting(s);
            } catch (IllegalArgumentException expected) {
                refused = true;
            }
            check(refused, "setEncodingSetting(" + s + ") is refused before anything is written");
        }

        EncodingSetting wanted = new EncodingSetting();
        wanted.framerateCode = TsRecorder.FRAMERATE_50P;
        wanted.videoBitrate = 6_000_000;
        wanted.audioBitrate = 128_000;
        wanted.bFrames(true).cabac(false);
        long received = 0;
        List<String> lines = new java.util.concurrent.CopyOnWriteArrayList<>();
        try (Recording rec = Recording.start(new Recording.Options().capacity(1024).settings(wanted)
                                                 .onConsoleLine(lines::add))) {
            check(lines.contains("New setting applied"), "the library's lines reached onConsoleLine: " + lines);
            check("Simulated Encoder".equals(rec.device()), "the device is " + rec.device());
            EncodingSetting applied = TsRecorder.getEncodingSetting();
            check(same(applied, wanted), "the Recording applied " + wanted + ", read " + applied);
            boolean second = false;
            try {
                Recording.start();
            } catch (IllegalStateException expected) {
                second = expected.getMessage().contains("another Recording");
            }
            check(second, "a second Recording at once is refused");
            for (byte[] batch : rec) {
                received += batch.length;
                if (received > 1 << 20) rec.stop();
            }
            check(rec.isEnded() && rec.droppedBatches() == 0, "ended; " + rec.droppedBatches() + " dropped");
        }
        sent += received;
        check(digestBytes(digest) == sent, "a Recording iterated to its end: sent " + digestBytes(digest) + ", got " + sent);

        List<byte[]> drops = new ArrayList<>();
        Recording full;
        try (Recording rec = Recording.start(new Recording.Options().capacity(2).onDrop(drops::add))) {
            full = rec;
            until(() -> rec.droppedBatches() >= 5, "drops from a full queue");
        }
        long delivered = 0;
        for (byte[] batch : full) delivered += batch.length;
        long dropBytes = 0;
        for (byte[] b : drops) dropBytes += b.length;
        check(drops.size() == full.droppedBatches() && dropBytes == full.droppedBytes(),
              drops.size() + " drops reported, " + full.droppedBatches() + " counted");
        check(delivered == full.receivedBytes() - full.droppedBytes(),
              "delivered " + delivered + " = received " + full.receivedBytes() + " - dropped " + full.droppedBytes());
        check(full.batches().remainingCapacity() + full.batches().size() == 2, "the queue is bounded at 2");
        sent += full.receivedBytes();
        check(digestBytes(digest) == sent, "every byte sent reached the Recording");

        Recording thrown = null;
        try (Recording rec = Recording.start(new Recording.Options().batchLatency(20))) {
            thrown = rec;
            until(() -> rec.receivedBatches() > 0, "a batch");
            throw new IllegalStateException("an application error");
        } catch (IllegalStateException expected) {
            check("an application error".equals(expected.getMessage()), "the application's exception came through");
        }
        sent += thrown.receivedBytes();
        check(digestBytes(digest) == sent, "closing stopped the capture: every byte arrived");
        System.err.println(failures == 0 ? "java: Recording with bounded queue (" + full.droppedBatches()
                                               + " drops), settings checked, " + sent + " bytes"
                                         : "java: " + failures + " checks failed");
    }

    // A reconnect loop in one thread while another captures: the class keeps
    // initRecorders() and shutdownRecorders() from overlapping the others.
    static void reconnect() throws Exception {
        java.util.concurrent.atomic.AtomicBoolean stop = new java.util.concurrent.atomic.AtomicBoolean();
        java.util.concurrent.Semaphore attached = new java.util.concurrent.Semaphore(0);
        TsRecorder.setDeviceDiscoverCallback(name -> attached.release());
        TsRecorder.setMPEG2TSPacketCallback(batch -> { });
        List<Throwable> errors = new ArrayList<>();
        Thread capture = new Thread(() -> {
            try {
                while (!stop.get()) {
                    TsRecorder.startCapture();
                    TsRecorder.getEncodingSetting();
                    TsRecorder.stopCapture();
                }
            } catch (Throwable error) {
                synchronized (errors) { errors.add(error); }
            }
        });
        capture.start();
        try {
            for (int round = 0; round < 30; ++round) {
                attached.drainPermits();
                check(TsRecorder.initRecorders(), "round " + round + ": initRecorders()");
                check(attached.tryAcquire(20, TimeUnit.SECONDS), "round " + round + ": the device");
                TsRecorder.shutdownRecorders();
            }
        } finally {
            stop.set(true);
            capture.join(30_000);
        }
        check(!capture.isAlive() && errors.isEmpty(), "the capturing thread ended cleanly: " + errors);
        TsRecorder.stopCapture();
        System.err.println(failures == 0 ? "java: 30 reconnects while another thread captured"
                                         : "java: " + failures + " checks failed");
    }
}
