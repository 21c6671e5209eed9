// The peers' whole interface: one JSON object a line, commands on stdin, events on stdout.
import readline from 'node:readline';

export const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

// Parsed commands until stdin ends; a line that is not JSON gets an error event.
export async function* commands(input = process.stdin) {
  for await (const line of readline.createInterface({ input })) {
    let c;
    try {
      c = JSON.parse(line);
    } catch {
      out({ ev: 'error', message: 'bad command' });
      continue;
    }
    yield c;
  }
}
