// The part of the chip link contract every link shares: the ISP password frame.
#include "link/chip_link.h"

#include "core/korv_utils.h"

void ChipLink::send_password() {
    if (!_password) {
        return;
    }
    const Bytes pwd = korv_utils::hexstr_to_bytearray(*_password);
    Bytes frame{0x24, 0x00};
    const Bytes len = korv_utils::int_to_2bytearray_l(static_cast<std::int64_t>(pwd.size()));
    frame.insert(frame.end(), len.begin(), len.end());
    frame.insert(frame.end(), pwd.begin(), pwd.end());
    write(frame);
    ReadResult ack = read(2);
    // On a byte stream a refusal carries its code after "FL"; left unread it would be taken
    // for the start of the next answer.
    if (as_probe() == nullptr && ack.data == Bytes{'F', 'L'}) {
        const ReadResult code = read(2);
        ack.data.insert(ack.data.end(), code.data.begin(), code.data.end());
    }
    korv_utils::printf("Set pswd ack is ", ack.data);
}
