// The hymn tests' account service: the real program on a free loopback port
// with a fresh data folder holding short recordings (a tone encoded with
// opusenc), a device connected through its My account forms, and the build
// settings module that points the page at it. Shared by the browser tests and
// the benchmark.
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { buildDir, settingsModule as harnessSettings } from './harness.js';
import { startService as startProgram } from '../js/backup-client-service.js';

const run = promisify(execFile);
const serviceProgram = join(buildDir, 'service', 'vellumwise-account-service');

/** Four seconds of a quiet tone as 16-bit mono WAV, 48 kHz. */
function toneWav() {
  const rate = 48000;
  const samples = Buffer.alloc(rate * 4 * 2);
  for (let i = 0; i < rate * 4; i += 1) samples.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

/**
 * The account service on a free loopback port with a fresh data folder holding
 * the recordings of hymns 7 and 9, taking requests from the app's page origin.
 * @param {string} pageOrigin
 */
export async function startService(pageOrigin) {
  const data = await mkdtemp(join(tmpdir(), 'vellumwise-hymns-test-'));
  const recordings = join(data, 'recordings');
  await mkdir(recordings);
  await writeFile(join(data, 'tone.wav'), toneWav());
  for (const number of ['07', '9']) {
    await run('opusenc', ['--quiet', join(data, 'tone.wav'), join(recordings, `${number}.opus`)]);
  }
  const dataDir = join(data, 'service');
  await run(serviceProgram, ['import-hymns', '--from', recordings, '--data-dir', dataDir]);
  const service = await startProgram({ allowedOrigins: [pageOrigin], dataDir });
  return {
    origin: service.origin,
    mediaKey: async () => (await readFile(join(dataDir, 'media-key'), 'utf8')).trim(),
    close: async () => {
      await service.close();
      await rm(data, { recursive: true, force: true });
    },
  };
}

/** Signs up through the service's My account forms and connects a device; its token. */
export async function connectDevice(origin) {
  const cookies = new Map();
  const send = async (path, form) => {
    const cookie = [...cookies].map(([name, value]) => `${name}=${value}`).join('; ');
    const response = await fetch(`${origin}${path}`, {
      method: form ? 'POST' : 'GET',
      redirect: 'manual',
      headers: { cookie, ...(form ? { 'content-type': 'application/x-www-form-urlencoded' } : {}) },
      body: form ? new URLSearchParams(form).toString() : undefined,
    });
    for (const line of response.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const [name, value] = pair.split('=');
      cookies.set(name, value);
    }
    return response.text();
  };
  const formToken = (page) => /name="form_token" value="([0-9a-f]{64})"/.exec(page)[1];
  await send('/account/signup', {
    form_token: formToken(await send('/account/signup')),
    email: 'listener@example.com',
    password: 'correct horse battery',
  });
  const coded = await send('/account/code', { form_token: formToken(await send('/account')) });
  const code = /data-code>([A-Z2-9]{4}-[A-Z2-9]{4})</.exec(coded)[1];
  const connected = await fetch(`${origin}/api/premium/device`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ code }),
  });
  return (await connected.json()).token;
}

/** The build settings module with the account and media origins at `origin`. */
export const settingsModule = (origin) =>
  harnessSettings({ accountOrigin: origin, accountPreviewOrigin: origin, mediaOrigin: origin, mediaMirrorOrigin: origin });
