-- waits for ever while the flood runs: the receive tap is on
expect('never')
