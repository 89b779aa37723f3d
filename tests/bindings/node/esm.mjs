// The package imported by name from an ES module, as a project that
// installed it does (node_e2e.sh lays out node_modules):
//   node esm.mjs DLL
import { createRequire } from 'module';
import tsr, * as named from 'tsrecorder';
import { load, Recording, DeviceMode, FRAMERATE_25P } from 'tsrecorder';

let failures = 0;
function check(condition, what) {
  if (!condition) {
    console.error(`FAIL ${what}`);
    ++failures;
  }
}

// Every export of the CommonJS module is a named export too ('native' is
// read from the default export, as it changes once load() ran).
const cjs = createRequire(import.meta.url)('tsrecorder');
const missing = Object.keys(cjs).filter((name) => name !== 'native' && !(name in named));
check(missing.length === 0, `exports of index.js missing from index.mjs: ${missing}`);
check(tsr === cjs, 'the default export is the CommonJS module');
check(DeviceMode.ENCODING === 1 && FRAMERATE_25P === 0x65323570, 'named constants');
load(process.argv[2]);
check(tsr.native !== null, 'load() through the named import loaded the DLL');
check(typeof Recording === 'function', 'Recording');
console.log(failures === 0 ? `node: the ES module entry exports all ${Object.keys(cjs).length} names`
                           : `node: ${failures} checks failed`);
process.exitCode = failures === 0 ? 0 : 1;
