import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import java.util.concurrent.TimeUnit;
import tsrecorder.Device;
import tsrecorder.DeviceInfo;
import tsrecorder.DeviceRemovedException;
import tsrecorder.TsrException;
import tsrecorder.EncodingSetting;
import tsrecorder.Recording;
import tsrecorder.TsRecorder;

/**
 * Records through bindings/java on the JVM (Linux), from the host library with
 * the simulated encoder inside:
 *   java -Dtsrecorder.library=LIBRARY RecordCheck record DIGEST   start/stop cycles, every byte hashed,
 *                                                                the GC run in each; settings
 *   java -Dtsrecorder.library=LIBRARY RecordCheck events          removal and mode change reach Java
 *   java -Dtsrecorder.library=LIBRARY RecordCheck ending CASE DIGEST  how a Recording ends (host_check.sh's
 *                                                                table of cases, each with its scenario)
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
        } else if (args[0].equals("ending")) {
            ending(args[1], args[2]);
        } else if (args[0].equals("devices")) {
            devices(args[1], args[2]);
        } else {
            System.err.println("unknown mode " + args[0]);
            System.exit(2);
        }
        System.exit(failures == 0 ? 0 : 1);
    }

    // Two twins listed, opened as objects and recorded at once, each into its
    // own queue ("both": each equal to its digest; "one-leaves": the second
    // leaves, its iteration throws naming "Cam#2", the first records on).
    static void devices(String which, String digestBase) throws Exception {
        List<DeviceInfo> list = Device.waitFor(2, 20, TimeUnit.SECONDS);
        check(list.size() == 2 && list.get(0).label().equals("Cam#1") && list.get(1).label().equals("Cam#2")
                  && list.get(0).twins == 2 && list.get(0).id != list.get(1).id, "the list is " + list);
        String summary;
        try (Device a = Device.open(list.get(0)); Device b = Device.open(list.get(1).id)) {
            try {
                Device.open(list.get(0)).close();
                check(false, "a device open already opened again");
            } catch (TsrException e) {
                check(e.hresult() == TsRecorder.E_BUSY && e.getMessage().contains("open already"), "a second open: " + e);
            }
            if (which.equals("both")) {
                long[][] got = new long[2][];
                Thread[] readers = new Thread[2];
                Recording[] recs = {a.record(new Recording.Options().maxQueueBytes(64L << 20)),
                                    b.record(new Recording.Options().maxQueueBytes(64L << 20))};
                for (int i = 0; i < 2; ++i) {
                    final int n = i;
                    readers[i] = new Thread(() -> {
                        long hash = 0xcbf29ce484222325L;
                        long bytes = 0;
                        for (byte[] batch : recs[n]) {
                            for (byte x : batch) hash = (hash ^ (x & 0xff)) * 0x100000001b3L;
                            bytes += batch.length;
                            if (bytes > 1 << 20) recs[n].stop();
                        }
                        got[n] = new long[] {bytes, hash};
                    });
                    readers[i].start();
                }
                for (Thread reader : readers) reader.join(60_000);
                for (int n = 0; n < 2; ++n) {
                    String sent = new String(Files.readAllBytes(Paths.get(digestBase + (n + 1) + ".txt"))).trim();
                    String mine = got[n] == null ? "nothing" : String.format("bytes=%d fnv1a64=%016x", got[n][0], got[n][1]);
                    check(sent.equals(mine), "device " + (n + 1) + ": the simulator sent " + sent + ", its Recording got " + mine);
                }
                check(got[0] != null && got[1] != null && got[0][1] != got[1][1], "the two devices' streams differ");
                summary = "java: two devices recorded at once, each equal to its digest";
            } else {
                Recording ra = a.record(new Recording.Options().batchLatency(50));
                Recording rb = b.record(new Recording.Options().batchLatency(50));
                Object[] out = drain(rb);
                check(out[1] instanceof DeviceRemovedException && ((DeviceRemovedException) out[1]).device().equals("Cam#2"),
                      "the second twin's Recording ended with " + out[1]);
                long mark = ra.receivedBytes();
                until(() -> ra.receivedBytes() > mark, "a batch of the first twin after the second left");
                check(ra.error() == null && !ra.isEnded(), "the first twin records on");
                ra.stop();
                summary = "java: the second twin left (" + ((Exception) out[1]).getMessage() + "); the first recorded on";
            }
        }
        System.err.println(failures == 0 ? summary : "java: " + failures + " checks failed");
    }

    static long digestOrZero(String path) throws Exception {
        return Files.exists(Paths.get(path)) ? digestBytes(path) : 0;
    }

    /** Every batch until the iteration ends, on a thread of its own: {bytes, the exception it ended with}. */
    static Object[] drain(Recording rec) throws InterruptedException {
        Object[] out = {0L, null, false};
        Thread reader = new Thread(() -> {
            long got = 0;
            try {
                for (byte[] batch : rec) got += batch.length;
            } catch (RuntimeException e) {
                out[1] = e;
            }
            out[0] = got;
            out[2] = true;
        });
        reader.setDaemon(true);
        reader.start();
        reader.join(20_000);
        if (!(Boolean) out[2]) throw new IllegalStateException("the Recording's iteration did not end within 20 s");
        return out;
    }

    // How a Recording ends; each case runs with the scenario host_check.sh gives it.
    static void ending(String which, String digest) throws Exception {
        String summary;
        if (which.equals("callback-stop")) {
            // stop() from inside the mode callback ends the capture for real.
            Recording[] holder = {null};
            int[] returned = {0};
            Recording rec = Recording.start(new Recording.Options().maxQueueBytes(64L << 20)
                                                .onMode(mode -> {
                                                    // (one comes as the capture starts, maybe before start()
                                                    // returned: the stop waits for a batch, the scenario's one)
                                                    if (holder[0] != null && holder[0].receivedBatches() > 0) {
                                                        returned[0] = holder[0].stop();
                                                    }
                                                }));
            holder[0] = rec;
            Object[] out = drain(rec);
            check(out[1] == null, "the iteration ended cleanly, not with " + out[1]);
            Thread.sleep(300);
            check(digestOrZero(digest) == (Long) out[0] && (Long) out[0] > 0,
                  "stopped from the callback: the simulator sent " + digestOrZero(digest) + ", " + out[0] + " arrived");
            check(returned[0] == Recording.STOP_PENDING, "stop() inside the callback returned " + returned[0]);
            check(rec.stop() >= 0, "stop() afterwards gives the stop's result");
            try (Recording again = Recording.start()) {
                until(() -> again.receivedBatches() > 0, "a batch of the next Recording");
            }
            summary = "java: stop() from the mode callback ended the capture (" + out[0] + " bytes)";
        } else if (which.equals("removed")) {
            Recording rec = Recording.start(new Recording.Options().batchLatency(50));
            Object[] out = drain(rec);
            check(out[1] instanceof DeviceRemovedException
                      && ((DeviceRemovedException) out[1]).device().equals("Simulated Encoder")
                      && ((Exception) out[1]).getMessage().contains("\"Simulated Encoder\" was removed"),
                  "the iteration ended with " + out[1]);
            check(rec.error() == out[1] && rec.isEnded(), "the Recording ended");
            rec.close();
            summary = "java: the device's removal ended its Recording: " + ((Exception) out[1]).getMessage();
        } else if (which.equals("other-removed")) {
            List<String> removed = new ArrayList<>();
            Recording rec = Recording.start(new Recording.Options().batchLatency(50)
                                                .onRemoved(name -> { synchronized (removed) { removed.add(name); } }));
            until(() -> { synchronized (removed) { return !removed.isEmpty(); } }, "the other device's removal");
            long mark = rec.receivedBytes();
            until(() -> rec.receivedBytes() > mark, "a batch after the other device left");
            check(!rec.isEnded() && rec.error() == null, "the Recording still runs");
            rec.stop();
            Object[] out = drain(rec);
            check(out[1] == null && rec.receivedBytes() == digestBytes(digest),
                  "every byte arrived: " + rec.receivedBytes() + ", " + digestBytes(digest));
            summary = "java: the removal of " + removed + " left the Recording running";
        } else if (which.equals("small-batches")) {
            // Batches of a packet or two (a 1 ms latency bound, real time): the
            // queue's bound is bytes, so a second of them waits without a drop.
            try (Recording rec = Recording.start(new Recording.Options().batchLatency(1))) {
                Thread.sleep(1500);
                check(rec.droppedBatches() == 0 && rec.batches().size() > 64,
                      rec.batches().size() + " batches waited, " + rec.droppedBatches() + " dropped");
                summary = "java: " + rec.batches().size() + " small batches waited, none dropped";
            }
        } else if (which.equals("rules")) {
            Recording first = Recording.start();
            until(() -> first.receivedBatches() > 0, "a batch");
            Thread closing = new Thread(first::close);
            closing.start();
            java.lang.reflect.Field closingFlag = Recording.class.getDeclaredField("closing");
            closingFlag.setAccessible(true);
            until(() -> {
                try {
                    return closingFlag.getBoolean(first);
                } catch (IllegalAccessException e) {
                    throw new IllegalStateException(e);
                }
            }, "the close to begin");
            // Started while the first one closes: it waits instead of refusing.
            Recording second = Recording.start();
            check(first.isEnded() || first.error() == null, "the second Recording started");
            for (Runnable call : new Runnable[] {() -> TsRecorder.setMPEG2TSPacketCallback(b -> {}), TsRecorder::stopCapture,
                                                 TsRecorder::startCapture, TsRecorder::shutdownRecorders,
                                                 TsRecorder::initRecorders, () -> TsRecorder.setDeviceRemovedCallback(null)}) {
                try {
                    call.run();
                    check(false, "a flat call during a Recording was taken");
                } catch (IllegalStateException e) {
                    check(e.getMessage().contains("Recording owns the capture"), "a flat call: " + e.getMessage());
                }
            }
            second.close();
            closing.join(20_000);
            TsRecorder.setMPEG2TSPacketCallback(null);  // taken again: no Recording runs
            // Options out of range are refused as they are given.
            Runnable[] bad = {() -> new Recording.Options().settings(null), () -> new Recording.Options().maxQueueBytes(0),
                              () -> new Recording.Options().deviceTimeout(0, TimeUnit.SECONDS),
                              () -> new Recording.Options().deviceTimeout(5, TimeUnit.MICROSECONDS),
                              () -> new Recording.Options().deviceTimeout(5, null)};
            for (Runnable option : bad) {
                try {
                    option.run();
                    check(false, "an option out of range was taken");
                } catch (IllegalArgumentException | NullPointerException e) {
                    check(e.getMessage() != null && e.getMessage().startsWith("tsrecorder: "), "the option's error: " + e);
                }
            }
            // A large bound costs nothing until batches wait.
            new Recording.Options().maxQueueBytes(Long.MAX_VALUE);
            // An exception in a callback is reported and the recording goes on.
            try (Recording rec = Recording.start(new Recording.Options().maxQueueBytes(1).onDrop(b -> {
                throw new IllegalStateException("an application error in onDrop");
            }))) {
                until(() -> rec.droppedBatches() >= 3, "drops with an onDrop that throws");
            }
            // A flat packet callback that throws on every batch, at full speed for a
            // second: the exceptions are reported, not a stack trace for each.
            java.io.ByteArrayOutputStream log = new java.io.ByteArrayOutputStream();
            java.io.PrintStream stderr = System.err;
            System.setErr(new java.io.PrintStream(log, true));
            long[] thrown = {0};
            try {
                TsRecorder.setMPEG2TSPacketCallback(b -> {
                    ++thrown[0];
                    throw new IllegalStateException("an application error in every batch");
                });
                check(TsRecorder.initRecorders(), "initRecorders()");
                Thread.sleep(300);
                TsRecorder.startCapture();
                Thread.sleep(1000);
                TsRecorder.stopCapture();
                TsRecorder.shutdownRecorders();
                TsRecorder.setMPEG2TSPacketCallback(null);
            } finally {
                System.setErr(stderr);
            }
            long traces = log.toString().split("an application error in every batch", -1).length - 1;
            check(thrown[0] > 20 && traces <= 3, thrown[0] + " exceptions, " + traces + " of them reported in full");

            // The InputStream view: every byte of the capture, then -1.
            long before = digestOrZero(digest);
            long streamed = 0;
            Recording viewed = Recording.start(new Recording.Options().maxQueueBytes(64L << 20));
            try (java.io.InputStream in = viewed.inputStream()) {
                byte[] buffer = new byte[10_000];
                for (int n; (n = in.read(buffer)) >= 0; ) {
                    streamed += n;
                    if (streamed > 1 << 20) viewed.stop();
                }
            }
            check(streamed == viewed.receivedBytes() && digestBytes(digest) - before == streamed,
                  "the InputStream gave " + streamed + " bytes of " + viewed.receivedBytes() + "; the simulator sent "
                      + (digestBytes(digest) - before));
            summary = "java: a Recording waited for the close of the one before; flat calls refused; options checked; "
                      + "InputStream view";
        } else {
            throw new IllegalArgumentException("unknown case " + which);
        }
        System.err.println(failures == 0 ? summary : "java: " + failures + " checks failed");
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
        try (Recording rec = Recording.start(new Recording.Options().maxQueueBytes(128L << 20).settings(wanted)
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
        try (Recording rec = Recording.start(new Recording.Options().maxQueueBytes(2 * 131072).onDrop(drops::add))) {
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
        check(full.maxQueuedBytes() <= 2 * 131072, "the queue held " + full.maxQueuedBytes() + " bytes, over its bound");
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
