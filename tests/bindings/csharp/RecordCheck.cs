// Records through bindings/csharp on Mono (Linux), from the host library with
// the simulated encoder inside (mapped in record.exe.config):
//   mono record.exe record DIGEST   start/stop cycles, every byte hashed, the GC run in each; settings
//   mono record.exe events          removal and mode change reach C#
//   mono record.exe ending CASE DIGEST  how a Recording ends (host_check.sh's table of cases, each with its scenario)
// The callbacks come from the simulator's threads, as the SDK's do on Windows.
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using System.Threading.Tasks;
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
        else if (args[0] == "recording")
        {
            Recordings(args[1]);
        }
        else if (args[0] == "reconnect")
        {
            Reconnect();
        }
        else if (args[0] == "ending")
        {
            Ending(args[1], args[2]);
        }
        else if (args[0] == "devices")
        {
            Devices(args[1], args[2]);
        }
        else
        {
            Console.Error.WriteLine("unknown mode " + args[0]);
            return 2;
        }
        // Mono waits at exit, forever, for native threads that have called into
        // managed code (the simulator's run until the process ends), even on
        // Environment.Exit: the module's Exit() leaves at once.
        TsRecorder.Exit(failures == 0 ? 0 : 1);
        return 1;
    }

    // Every batch until the channel ends, on a thread of its own: the bytes, and what it ended with.
    static long Drain(Recording rec, out Exception endedBy)
    {
        long got = 0;
        Exception ended = null;
        var reader = new Thread(() =>
        {
            try { foreach (var batch in rec.Batches.ReadAll()) got += batch.Length; }
            catch (Exception e) { ended = e; }
        });
        reader.IsBackground = true;
        reader.Start();
        if (!reader.Join(20000)) throw new TimeoutException("the Recording's channel did not end within 20 s");
        endedBy = ended;
        return got;
    }

    // Two twins listed, opened as objects and recorded at once, each into its own channel
    // ("both": each equal to its digest; "one-leaves": the second leaves, its channel
    // throws naming "Cam#2", the first records on).
    static void Devices(string which, string digestBase)
    {
        var list = Device.WaitFor(2, TimeSpan.FromSeconds(20));
        Check(list.Count == 2 && list[0].Label == "Cam#1" && list[1].Label == "Cam#2" && list[0].Twins == 2 && list[0].Id != list[1].Id,
              "the list is " + string.Join(", ", list));
        string summary;
        using (var a = Device.Open(list[0]))
        using (var b = Device.Open(list[1].Id))
        {
            try { Device.Open(list[0]).Dispose(); Check(false, "a device open already opened again"); }
            catch (TsrException e) { Check(e.HResult == HResult.Busy && e.Message.Contains("open already"), "a second open: " + e.Message); }
            if (which == "both")
            {
                var recs = new[] { a.Record(new RecordingOptions { MaxQueueBytes = 64L << 20 }),
                                   b.Record(new RecordingOptions { MaxQueueBytes = 64L << 20 }) };
                var got = new string[2];
                var readers = new Thread[2];
                for (int i = 0; i < 2; ++i)
                {
                    int n = i;
                    readers[i] = new Thread(() =>
                    {
                        ulong hash = 0xcbf29ce484222325;
                        long bytes = 0;
                        foreach (var batch in recs[n].Batches.ReadAll())
                        {
                            foreach (byte x in batch) hash = (hash ^ x) * 0x100000001b3;
                            bytes += batch.Length;
                            if (bytes > 1 << 20) recs[n].Stop();
                        }
                        got[n] = string.Format("bytes={0} fnv1a64={1:x16}", bytes, hash);
                    });
                    readers[i].Start();
                }
                foreach (var reader in readers) reader.Join(60000);
                for (int n = 0; n < 2; ++n)
                {
                    string sent = File.ReadAllText(digestBase + (n + 1) + ".txt").Trim();
                    Check(sent == got[n], "device " + (n + 1) + ": the simulator sent " + sent + ", its Recording got " + got[n]);
                }
                Check(got[0] != got[1], "the two devices' streams differ");
                summary = "csharp: two devices recorded at once, each equal to its digest";
            }
            else
            {
                var ra = a.Record(new RecordingOptions { BatchLatencyMs = 50 });
                var rb = b.Record(new RecordingOptions { BatchLatencyMs = 50 });
                Exception endedBy;
                Drain(rb, out endedBy);
                var removed = endedBy as DeviceRemovedException;
                Check(removed != null && removed.Device == "Cam#2", "the second twin's channel ended with " + endedBy);
                long mark = ra.ReceivedBytes;
                Until(() => ra.ReceivedBytes > mark, "a batch of the first twin after the second left");
                Check(ra.Error == null && !ra.Batches.IsCompleted, "the first twin records on");
                ra.Stop();
                summary = "csharp: the second twin left (" + (endedBy == null ? "" : endedBy.Message) + "); the first recorded on";
            }
        }
        Console.Error.WriteLine(failures == 0 ? summary : "csharp: " + failures + " checks failed");
    }

    // How a Recording ends; each case runs with the scenario host_check.sh gives it.
    static void Ending(string which, string digest)
    {
        string summary;
        Exception endedBy;
        if (which == "callback-stop")
        {
            // Stop() from inside the mode callback, unguarded: the capture ends for real and the process lives on.
            Recording rec = null;
            int returned = 0;
            var started = new ManualResetEventSlim();
            rec = Recording.Start(new RecordingOptions { MaxQueueBytes = 64L << 20,
                                                          OnMode = m =>
                                                          {
                                                              // One comes as the capture starts: the stop waits for
                                                              // a batch, the scenario's mode change.
                                                              started.Wait();
                                                              if (rec.ReceivedBatches > 0) returned = rec.Stop();
                                                          } });
            started.Set();
            long got = Drain(rec, out endedBy);
            Check(endedBy == null, "the channel ended cleanly, not with " + endedBy);
            Thread.Sleep(300);
            Check(DigestBytes(digest) == got && got > 0, "stopped from the callback: sent " + DigestBytes(digest) + ", " + got + " arrived");
            Check(returned == Recording.StopPending, "Stop() inside the callback returned " + returned);
            using (var again = Recording.Start()) Until(() => again.ReceivedBatches > 0, "a batch of the next Recording");
            summary = "csharp: Stop() from the mode callback ended the capture (" + got + " bytes)";
        }
        else if (which == "removed")
        {
            var rec = Recording.Start(new RecordingOptions { BatchLatencyMs = 50 });
            Drain(rec, out endedBy);
            var removed = endedBy as DeviceRemovedException;
            Check(removed != null && removed.Device == "Simulated Encoder" && removed.Message.Contains("\"Simulated Encoder\" was removed"),
                  "the channel ended with " + endedBy);
            Check(rec.Error == endedBy && rec.Batches.Error == endedBy, "the Recording ended with the removal");
            rec.Dispose();
            summary = "csharp: the device's removal ended its Recording: " + endedBy.Message;
        }
        else if (which == "other-removed")
        {
            var removed = new List<string>();
            var rec = Recording.Start(new RecordingOptions { BatchLatencyMs = 50, OnRemoved = n => { lock (removed) removed.Add(n); } });
            Until(() => { lock (removed) return removed.Count > 0; }, "the other device's removal");
            long mark = rec.ReceivedBytes;
            Until(() => rec.ReceivedBytes > mark, "a batch after the other device left");
            Check(rec.Error == null && !rec.Batches.IsCompleted, "the Recording still runs");
            rec.Stop();
            Drain(rec, out endedBy);
            Check(endedBy == null && rec.ReceivedBytes == DigestBytes(digest), "every byte arrived: " + rec.ReceivedBytes + ", " + DigestBytes(digest));
            summary = "csharp: the removal of " + string.Join(",", removed) + " left the Recording running";
        }
        else if (which == "stop-while-starting")
        {
            // No device ever arrives: cancelling StartAsync ends its wait, and nothing is left running.
            var cancel = new CancellationTokenSource(300);
            var began = DateTime.UtcNow;
            Exception ended = null;
            try { Recording.StartAsync(new RecordingOptions { DeviceTimeout = TimeSpan.FromSeconds(30) }, cancel.Token).Wait(); }
            catch (AggregateException e) { ended = e.InnerException; }
            Check(ended is OperationCanceledException, "StartAsync ended with " + ended);
            Check((DateTime.UtcNow - began).TotalSeconds < 5, "StartAsync took " + (DateTime.UtcNow - began).TotalSeconds + " s to notice");
            TsRecorder.SetMPEG2TSPacketCallback(null);  // taken: no Recording owns the capture
            summary = "csharp: cancelling StartAsync ended its wait for the device";
        }
        else if (which == "small-batches")
        {
            // Batches of a packet or two (a 1 ms bound, real time): the bound is bytes, so a second of them waits.
            using (var rec = Recording.Start(new RecordingOptions { BatchLatencyMs = 1 }))
            {
                Thread.Sleep(1500);
                Check(rec.DroppedBatches == 0 && rec.Batches.Count > 64, rec.Batches.Count + " batches waited, " + rec.DroppedBatches + " dropped");
                summary = "csharp: " + rec.Batches.Count + " small batches waited, none dropped";
            }
        }
        else if (which == "rules")
        {
            var first = Recording.Start();
            Until(() => first.ReceivedBatches > 0, "a batch");
            var closing = new Thread(() => first.Dispose());
            closing.Start();
            var flag = typeof(Recording).GetField("closing", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
            Until(() => (bool)flag.GetValue(first), "the close to begin");
            var second = Recording.Start();   // waits for the first one's close instead of refusing
            foreach (var call in new Action[] { () => TsRecorder.SetMPEG2TSPacketCallback(b => { }), () => TsRecorder.StopCapture(),
                                                () => TsRecorder.StartCapture(), TsRecorder.ShutdownRecorders, () => TsRecorder.InitRecorders(),
                                                () => TsRecorder.SetDeviceRemovedCallback(null) })
            {
                try { call(); Check(false, "a flat call during a Recording was taken"); }
                catch (InvalidOperationException e) { Check(e.Message.Contains("Recording owns the capture"), "a flat call: " + e.Message); }
            }
            second.Dispose();
            closing.Join(20000);
            TsRecorder.SetMPEG2TSPacketCallback(null);  // taken again: no Recording runs
            foreach (var option in new Action[] { () => new RecordingOptions { DeviceTimeout = TimeSpan.FromSeconds(-1) },
                                                  () => new RecordingOptions { DeviceTimeout = TimeSpan.FromDays(30) },
                                                  () => new RecordingOptions { MaxQueueBytes = 0 },
                                                  () => new RecordingOptions { BatchLatencyMs = -1 } })
            {
                try { option(); Check(false, "an option out of range was taken"); }
                catch (ArgumentOutOfRangeException e) { Check(e.Message.StartsWith("tsrecorder: "), "the option's error: " + e.Message); }
            }
            // An exception in any callback is reported, and the process and the recording go on.
            var reported = new List<Exception>();
            EventHandler<CallbackExceptionEventArgs> onError = (s, e) => { lock (reported) reported.Add(e.Exception); };
            TsRecorder.CallbackException += onError;
            using (var rec = Recording.Start(new RecordingOptions { MaxQueueBytes = 1, OnDrop = b => { throw new FormatException("in OnDrop"); } }))
                Until(() => rec.DroppedBatches >= 3, "drops with an OnDrop that throws");
            TsRecorder.CallbackException -= onError;
            lock (reported) Check(reported.Count >= 3 && reported[0] is FormatException, reported.Count + " exceptions reported");
            // The Stream view: every byte of the capture, then 0.
            long before = DigestBytes(digest), streamed = 0;
            var viewed = Recording.Start(new RecordingOptions { MaxQueueBytes = 64L << 20 });
            using (var stream = viewed.AsStream())
            {
                var buffer = new byte[10000];
                for (int n; (n = stream.Read(buffer, 0, buffer.Length)) > 0; )
                {
                    streamed += n;
                    if (streamed > 1 << 20) viewed.Stop();
                }
            }
            Check(streamed == viewed.ReceivedBytes && DigestBytes(digest) - before == streamed,
                  "the Stream gave " + streamed + " bytes of " + viewed.ReceivedBytes + "; the simulator sent " + (DigestBytes(digest) - before));
            summary = "csharp: a Recording waited for the close of the one before; flat calls refused; options checked; callback exceptions reported; Stream view";
        }
        else throw new ArgumentException("unknown case " + which);
        Console.Error.WriteLine(failures == 0 ? summary : "csharp: " + failures + " checks failed");
    }

    static long DigestBytes(string path)
    {
        string line = File.ReadAllText(path).Trim();
        return long.Parse(line.Split(' ')[0].Substring("bytes=".Length));
    }

    // The Recording: settings checked, the channel read to its end, a full
    // channel dropping and counting, disposal stopping a running capture.
    static void Recordings(string digest)
    {
        long sent = 0;
        foreach (var bad in new[] {
                     new EncodingSetting { FramerateCode = 25 },
                     new EncodingSetting { FramerateCode = FrameRate.Fps25 + 1 },
                     new EncodingSetting { FramerateCode = FrameRate.Fps25, BFrames = 2 },
                     new EncodingSetting { FramerateCode = FrameRate.Fps25, Cabac = 255 } })
        {
            bool refused = false;
            try { TsRecorder.SetEncodingSetting(bad); } catch (ArgumentException) { refused = true; }
            Check(refused, "SetEncodingSetting(" + bad + ") is refused before anything is written");
            refused = false;
            try { Recording.Start(new RecordingOptions { Settings = bad }); } catch (ArgumentException) { refused = true; }
            Check(refused, "a Recording with " + bad + " is refused");
        }

        var wanted = new EncodingSetting { FramerateCode = FrameRate.Fps50, VideoBitrate = 6000000, AudioBitrate = 128000,
                                           UseBFrames = true, UseCabac = false };
        long received = 0;
        var lines = new List<string>();
        using (var rec = Recording.Start(new RecordingOptions { MaxQueueBytes = 128L << 20, Settings = wanted,
                                                                OnConsoleLine = line => { lock (lines) lines.Add(line); } }))
        {
            lock (lines) Check(lines.Contains("New setting applied"), "the library's lines reached OnConsoleLine: " + string.Join("|", lines));
            Check(rec.Device == "Simulated Encoder", "the device is " + rec.Device);
            Check(TsRecorder.GetEncodingSetting().ToString() == wanted.ToString(), "the Recording applied its settings");
            bool second = false;
            try { Recording.Start(); } catch (InvalidOperationException error) { second = error.Message.Contains("another Recording"); }
            Check(second, "a second Recording at once is refused");
            Task<int> stopped = null;
            for (;;)
            {
                byte[] batch = rec.Batches.ReadAsync().GetAwaiter().GetResult();
                if (batch == null) break;
                received += batch.Length;
                if (received > 1 << 20 && stopped == null) stopped = rec.StopAsync();
            }
            Check(stopped != null && stopped.Result >= 0, "StopAsync() resolved with success");
            Check(rec.Batches.IsCompleted && rec.DroppedBatches == 0, "completed; " + rec.DroppedBatches + " dropped");
        }
        sent += received;
        Check(DigestBytes(digest) == sent, "a Recording read to its end: sent " + DigestBytes(digest) + ", got " + sent);

        var drops = new List<byte[]>();
        Recording full;
        using (var rec = Recording.Start(new RecordingOptions { MaxQueueBytes = 2 * 131072, OnDrop = b => { lock (drops) drops.Add(b); } }))
        {
            full = rec;
            Until(() => rec.DroppedBatches >= 5, "drops from a full channel");
        }
        long delivered = 0;
        foreach (var batch in full.Batches.ReadAll()) delivered += batch.Length;
        long dropBytes = 0;
        foreach (var b in drops) dropBytes += b.Length;
        Check(drops.Count == full.DroppedBatches && dropBytes == full.DroppedBytes,
              drops.Count + " drops reported, " + full.DroppedBatches + " counted");
        Check(full.Batches.MaxBytesHeld <= 2 * 131072, "the channel held " + full.Batches.MaxBytesHeld + " bytes, over its bound");
        Check(delivered == full.ReceivedBytes - full.DroppedBytes,
              "delivered " + delivered + " = received " + full.ReceivedBytes + " - dropped " + full.DroppedBytes);
        sent += full.ReceivedBytes;
        Check(DigestBytes(digest) == sent, "every byte sent reached the Recording");

        Recording thrown = null;
        try
        {
            IAsyncDisposable rec = thrown = Recording.Start(new RecordingOptions { BatchLatencyMs = 20 });
            try
            {
                Until(() => thrown.ReceivedBatches > 0, "a batch");
                throw new FormatException("an application error");
            }
            finally
            {
                rec.DisposeAsync().AsTask().GetAwaiter().GetResult();
            }
        }
        catch (FormatException) { }
        sent += thrown.ReceivedBytes;
        Check(DigestBytes(digest) == sent, "DisposeAsync() stopped the capture: every byte arrived");
        Console.Error.WriteLine(failures == 0 ? "csharp: Recording with bounded channel (" + full.DroppedBatches +
                                                    " drops), settings checked, " + sent + " bytes"
                                              : "csharp: " + failures + " checks failed");
    }

    // A reconnect loop in one thread while another captures: the class keeps
    // InitRecorders() and ShutdownRecorders() from overlapping the others.
    static void Reconnect()
    {
        var stop = new ManualResetEventSlim();
        var attached = new SemaphoreSlim(0);
        TsRecorder.SetDeviceDiscoverCallback(name => attached.Release());
        TsRecorder.SetMPEG2TSPacketCallback(batch => { });
        Exception error = null;
        var capture = new Thread(() =>
        {
            try
            {
                while (!stop.IsSet)
                {
                    TsRecorder.StartCapture();
                    TsRecorder.GetEncodingSetting();
                    TsRecorder.StopCapture();
                }
            }
            catch (Exception e) { error = e; }
        });
        capture.Start();
        try
        {
            for (int round = 0; round < 30; ++round)
            {
                while (attached.Wait(0)) { }
                Check(TsRecorder.InitRecorders(), "round " + round + ": InitRecorders()");
                Check(attached.Wait(TimeSpan.FromSeconds(20)), "round " + round + ": the device");
                TsRecorder.ShutdownRecorders();
            }
        }
        finally
        {
            stop.Set();
            capture.Join(30000);
        }
        Check(!capture.IsAlive && error == null, "the capturing thread ended cleanly: " + error);
        TsRecorder.StopCapture();
        Console.Error.WriteLine(failures == 0 ? "csharp: 30 reconnects while another thread captured"
                                              : "csharp: " + failures + " checks failed");
    }
}
