// A bridge whose every call runs the command through the real dispatcher:
// build/qa-invoke, one process per call, in the environment of the test.
import { execFile } from 'node:child_process';

import type { NativeBridge } from '../src/bridge';

export interface InvokedCall {
  name: string;
  args: unknown;
}

export function qaInvokeBridge(qaInvoke: string, calls: InvokedCall[] = []): NativeBridge {
  return {
    invoke(command, args) {
      calls.push({ name: command, args });
      const argv = args === undefined ? [command] : [command, JSON.stringify(args)];
      return new Promise((resolve, reject) => {
        execFile(qaInvoke, argv, { timeout: 90_000, maxBuffer: 16 * 1024 * 1024 }, (_error, stdout, stderr) => {
          const line = stdout.trim().split('\n').at(-1) ?? '';
          if (line.startsWith('RESOLVE ')) {
            resolve(JSON.parse(line.slice('RESOLVE '.length)));
          } else if (line.startsWith('REJECT ')) {
            reject(JSON.parse(line.slice('REJECT '.length)));
          } else {
            reject(new Error(`qa-invoke ${command} answered neither RESOLVE nor REJECT: ${stdout}${stderr}`));
          }
        });
      });
    },
    listen: async () => () => {},
    version: async () => 'qa-invoke',
    openUrl: async () => {},
  };
}
