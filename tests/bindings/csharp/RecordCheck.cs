// Records through bindings/csharp on Mono (Linux), from the host library with
// the simulated encoder inside (mapped in record.exe.config):
//   mono record.exe record DIGEST   start/stop cycles, every byte hashed, the GC run in each; settings
//   mono record.exe events          removal and mode change reach C#
// The callbacks come from the simulator's threads, as the SDK's do on Windows.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using TsRecorderInterop;

static class RecordCheck
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.Error.WriteLine("FAIL " + what);
        ++failures;
    }

    static void Until(Func<bool> test, string what)
    {
        var deadline = DateTime.UtcNow.AddSeconds(20);
        while (!test())
        {
            if (DateTime.UtcNow > deadline) throw new TimeoutException("waiting for " + what);
            Thread.Sleep(2);
        }
    }

    static int Main(string[] args)
    {
        var found = new List<string>();
        TsRecorder.SetDeviceDiscoverCallback(name => { lock (found) found.Add(name); });
        Func<bool> attached = () => { lock (found) return found.Count > 0; };

        if (args[0] == "record")
        {
            var batches = new List<byte[]>();
            Action<byte[]> onBatch = batch => { lock (batches) batches.Add(batch); };
            TsRecorder.SetMPEG2TSPacketCallback(onBatch);
            Check(TsRecorder.InitRecorders(), "InitRecorders() started discovery");
            Until(attached, "the device");
            Check(found[0] == "Simulated Encoder", "the device is " + found[0]);

            long received = 0;
            ulong hash = 0xcbf29ce484222325;
            int hashed = 0, outOfSync = 0, oversized = 0;
            for (int cycle = 0; cycle < 10; ++cycle)
            {
                int start;
                lock (batches) start = batches.Count;
                Check(TsRecorder.StartCapture() >= 0, "cycle " + cycle + ": StartCapture()");
                // The delegates must survive collections while the library holds them.
                GC.Collect();
                GC.WaitForPendingFinalizers();
                // A new callback takes over mid-capture; the replaced one may still run.
                Until(() => { lock (batches) return batches.Count >= start + 1; }, "a batch");
                TsRecorder.SetMPEG2TSPacketCallback(batch => onBatch(batch));
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Until(() => { lock (batches) return batches.Count >= start + 2; }, "two batches");
                Check(TsRecorder.StopCapture() >= 0, "cycle " + cycle + ": StopCapture()");
                List<byte[]> fresh;
                lock (batches) { fresh = batches.GetRange(hashed, batches.Count - hashed); hashed = batches.Count; }
                foreach (var batch in fresh)
                {
                    for (long i = (188 - received % 188) % 188; i < batch.Length; i += 188)
                        if (batch[i] != 0x47) ++outOfSync;
                    if (batch.Length > 131071) ++oversized;
                    foreach (byte b in batch) hash = (hash ^ b) * 0x100000001b3;
                    received += batch.Length;
                }
                string line = File.ReadAllText(args[1]).Trim();
                string mine = string.Format("bytes={0} fnv1a64={1:x16}", received, hash);
                Check(line == mine, "cycle " + cycle + ": the simulator sent " + line + ", received " + mine);
            }
            Check(outOfSync == 0 && oversized == 0, outOfSync + " packets out of sync, " + oversized + " batches too big");

            var before = TsRecorder.GetEncodingSetting();
            var wanted = new EncodingSetting {
                FramerateCode = before.FramerateCode == FrameRate.Fps50 ? FrameRate.Fps30 : FrameRate.Fps50,
                VideoBitrate = before.VideoBitrate == 4000000 ? 6000000 : 4000000,
                BFrames = (byte)(1 - before.BFrames),
                AudioBitrate = before.AudioBitrate == 128000 ? 192000 : 128000,
                Cabac = (byte)(1 - before.Cabac) };
            Check(TsRecorder.SetEncodingSetting(wanted), "SetEncodingSetting() applied");
            var after = TsRecorder.GetEncodingSetting();
            Check(after.ToString() == wanted.ToString(), "read back " + after + ", wrote " + wanted);
            var refused = after;
            refused.VideoBitrate = 500000000;
            Check(!TsRecorder.SetEncodingSetting(refused), "a refused bitrate is refused");
            Check(TsRecorder.GetEncodingSetting().ToString() == after.ToString(), "a refused write changes nothing");
            TsRecorder.ShutdownRecorders();
            Console.Error.WriteLine(failures == 0 ? "csharp: 10 cycles, " + received + " bytes as the simulator sent them; settings round trip"
                                                  : "csharp: " + failures + " checks failed");
        }
        else if (args[0] == "events")
        {
            var removed = new List<string>();
            var modes = new List<DeviceMode>();
            TsRecorder.SetDeviceRemovedCallback(name => { lock (removed) removed.Add(name); });
            TsRecorder.SetModeChangeCallback(mode => { lock (modes) modes.Add(mode); });
            Check(TsRecorder.InitRecorders(), "InitRecorders() started discovery");
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Until(() => { lock (removed) lock (modes) return attached() && removed.Count > 0 && modes.Count > 0; },
                  "the device, its removal and the mode change");
            Check(found.Count == 1 && found[0] == "Encoder Two", "found " + string.Join(",", found));
            Check(removed.Count == 1 && removed[0] == "Encoder Two", "removed " + string.Join(",", removed));
            Check(modes.Count == 1 && modes[0] == DeviceMode.Encoding, "mode changes " + string.Join(",", modes));
            TsRecorder.ShutdownRecorders();
            Console.Error.WriteLine(failures == 0 ? "csharp: arrival, removal and mode change reached C#"
                                                  : "csharp: " + failures + " checks failed");
        }
        else
        {
            Console.Error.WriteLine("unknown mode " + args[0]);
            return 2;
        }
        // Mono waits at exit, forever, for native threads that have called into
        // managed code (the simulator's run until the process ends), even on
        // Environment.Exit; the check is done, so leave at once.
        _exit(failures == 0 ? 0 : 1);
        return 1;
    }

    [System.Runtime.InteropServices.DllImport("libc")]
    static extern void _exit(int status);
}
