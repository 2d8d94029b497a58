/*
 * Checks the instruction encoders by packing known operands and comparing the result with a whole
 * word or with single fields cut out of it. The calls that must fail use operands outside what a
 * field can hold, which shows that such an operand is refused and not cut to fit. The cases share
 * no state, and a result is tested for success before it is dereferenced.
 */
#include "cases.hpp"
#include "check_support.hpp"
#include "vandrel/encoding.hpp"

namespace vandrel::selfcheck {
namespace {
constexpr std::uint32_t high_register(std::uint32_t word) noexcept { return (word >> 20U) & 0xFU; }
}  // namespace

void encodes_supervisor_send_fields() {
    // The address is a word index stored from bit 3 up: 0x782A03CB & 0x1FFFF8 is 0xA03C8, which
    // shifted right by 3 is 82041. An index two higher adds 2 << 3 = 0x10, hence 0x782A03DB.
    const Result<std::uint32_t> first = encode_send(1, 3, 82041);
    ASSERT_TRUE(succeeded(first));
    ASSERT_EQ(*first, 0x782A03CBU);
    const Result<std::uint32_t> second = encode_send(1, 3, 82043);
    ASSERT_TRUE(succeeded(second));
    ASSERT_EQ(*second, 0x782A03DBU);
    // These are the first values too large for the six-bit, three-bit and 18-bit fields.
    ASSERT_FALSE(encode_send(64, 3, 0).has_value()) << "encode_send(64, 3, 0) must be an error";
    ASSERT_FALSE(encode_send(1, 8, 0).has_value()) << "encode_send(1, 8, 0) must be an error";
    ASSERT_FALSE(encode_send(1, 3, 0x40000).has_value()) << "encode_send(1, 3, 0x40000) must be an error";
}

void scalar_instruction_encoders_preserve_operands_and_reject_overflow() {
    const Result<std::uint32_t> setzi = encode_setzi_m(15, 0xFFFFF);
    ASSERT_TRUE(succeeded(setzi));
    ASSERT_EQ(high_register(*setzi), 15U);
    ASSERT_EQ(*setzi & 0xFFFFFU, 0xFFFFFU);

    const Result<std::uint32_t> put = encode_put_special_m(0xA6, 8);
    ASSERT_TRUE(succeeded(put));
    ASSERT_EQ(high_register(*put), 8U);
    ASSERT_EQ(*put & 0xFFU, 0xA6U);

    const Result<std::uint32_t> branch = encode_br_m(10);
    ASSERT_TRUE(succeeded(branch));
    ASSERT_EQ(high_register(*branch), 10U);

    const Result<std::uint32_t> call = encode_call_m_immediate(10, 0x4C100);
    ASSERT_TRUE(succeeded(call));
    ASSERT_EQ(high_register(*call), 10U);
    ASSERT_EQ((*call & 0x7FFFFU) * 4, 0x4C100U);

    ASSERT_FALSE(encode_setzi_m(16, 0).has_value()) << "encode_setzi_m(16, 0) must be an error";
    ASSERT_FALSE(encode_setzi_m(0, 1U << 20U).has_value()) << "encode_setzi_m(0, 1 << 20) must be an error";
    ASSERT_FALSE(encode_put_special_m(0, 16).has_value()) << "encode_put_special_m(0, 16) must be an error";
    ASSERT_FALSE(encode_br_m(16).has_value()) << "encode_br_m(16) must be an error";
    ASSERT_FALSE(encode_call_m_immediate(16, 0).has_value()) << "encode_call_m_immediate(16, 0) must be an error";
    // The target is kept as a 19-bit word index, so byte address 2 fails on alignment and 1 << 21
    // on range.
    ASSERT_FALSE(encode_call_m_immediate(0, 2).has_value()) << "encode_call_m_immediate(0, 2) must be an error";
    ASSERT_FALSE(encode_call_m_immediate(0, 1U << 21U).has_value())
        << "encode_call_m_immediate(0, 1 << 21) must be an error";

    // The second operand lands in bits 20 to 23 and the first in bits 16 to 19, so operands 8 and
    // 11 show up as B8 in 0x01B8F001.
    const Result<std::uint32_t> load = encode_ld32_m_immediate(8, 11, 15, 1);
    ASSERT_TRUE(succeeded(load));
    ASSERT_EQ(*load, 0x01B8F001U);
    const Result<std::uint32_t> store = encode_st32_m_immediate(2, 11, 15, 0);
    ASSERT_TRUE(succeeded(store));
    ASSERT_EQ(*store, 0x4FB2F000U);
    // The negative immediate is held as 16-bit two's complement: -32 becomes 0xFFE0.
    const Result<std::uint32_t> add = encode_add_m_immediate(11, 11, -32);
    ASSERT_TRUE(succeeded(add));
    ASSERT_EQ(*add, 0x22BBFFE0U);
    const Result<std::uint32_t> mask = encode_and_m_immediate(0, 8, 1);
    ASSERT_TRUE(succeeded(mask));
    ASSERT_EQ(*mask, 0x42800001U);
    const Result<std::uint32_t> shift = encode_shl_m_immediate(10, 7, 2);
    ASSERT_TRUE(succeeded(shift));
    ASSERT_EQ(*shift, 0x427AA002U);
    ASSERT_FALSE(encode_shl_m_immediate(0, 0, 1U << 12U).has_value())
        << "encode_shl_m_immediate(0, 0, 1 << 12) must be an error";
    const Result<std::uint32_t> brz = encode_brz_m_immediate(0, 0x4C100);
    ASSERT_TRUE(succeeded(brz));
    ASSERT_EQ(*brz, 0x13013040U);
}

}  // namespace vandrel::selfcheck
