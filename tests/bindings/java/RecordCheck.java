import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;
import tsrecorder.EncodingSetting;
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
        } else {
            System.err.println("unknown mode " + args[0]);
            System.exit(2);
        }
        System.exit(failures == 0 ? 0 : 1);
    }
}
