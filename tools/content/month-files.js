// The month files of a content folder (devotions, daily challenges): one JSON
// file per month named <yyyy-mm>.json. Any other JSON file in the folder is
// refused, so a misnamed month is never left out of a build unnoticed.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const MONTH_FILE = /^(\d{4}-(?:0[1-9]|1[0-2]))\.json$/;

/**
 * The month files of `dir` in ascending order, each parsed.
 * @param {string} dir
 * @returns {{ month: string, name: string, path: string, value: unknown }[]}
 */
export function readMonthFiles(dir) {
  const names = readdirSync(dir).filter((name) => name.endsWith('.json'));
  const strays = names.filter((name) => !MONTH_FILE.test(name));
  if (strays.length) throw new Error(`${dir} holds JSON files not named <yyyy-mm>.json: ${strays.join(', ')}`);
  return names.sort().map((name) => {
    const path = join(dir, name);
    let value;
    try {
      value = JSON.parse(readFileSync(path, 'utf8'));
    } catch (error) {
      throw new Error(`${path}: ${error.message}`);
    }
    return { month: MONTH_FILE.exec(name)[1], name, path, value };
  });
}
