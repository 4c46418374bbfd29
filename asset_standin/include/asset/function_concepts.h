// The specs of the toolkit's vector functions and constraints: each an abstract Concept of
// virtual operations, called by the toolkit by their position in the Concept, and a Model
// layer that implements them for a held functor.
//
// A Model layer does not know the functor's mathematics: it forwards every operation to
// FunctionOperations<Functor>, which the functor's author specialises. The toolkit thereby
// stays apart from the functors it erases.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include <cxxabi.h>

#include "asset/rubber_types.h"
#include "asset/solver_types.h"
#include "asset/views.h"

namespace ASSET {

// A declaration is enough here, because the copy operations below take their targets by reference.
class ConstraintInterface;
namespace detail {
template <int IR, int OR>
class GFTE;
}

// Specialise for a functor type F with static member functions named as the operations
// below, each taking `const F&` (or `F&` for set_option_flag) followed by the operation's
// arguments.
template <class F>
struct FunctionOperations;

// Readable run-time name of a type, as the platform's demangler spells it.
template <class T>
std::string readable_type_name() {
  // Stays nonzero when demangling fails, in which case the raw name is returned instead.
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the deleter has to be std::free and not
  // delete.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), std::free);
  // The string takes its own copy before the buffer is freed. For kestrine::Harmonics the raw name
  // is N8kestrine9HarmonicsE and the readable one kestrine::Harmonics.
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

// Erases a constraint at the level of a batch: one virtual call covers all elements of a
// ConstraintBatchIndex, so the loop over elements runs inside the functor's own code without
// further dispatch.
struct SolverConstraintSpec {
  // The order of declaration is part of the interface. Inserting, removing or moving a function
  // shifts the positions after it, and callers built against the old order would reach the wrong
  // one. Under the Itanium ABI the virtual destructor takes two slots, so batch_values is the
  // third entry.
  struct Concept {
    virtual ~Concept() = default;
    // The driver calls one object from several threads at once, each with its own batch. An
    // implementation must therefore not change functor state here without synchronisation, even
    // though const lets it alter mutable members.
    virtual void batch_values(ConstVectorView X, VectorView FX,
                              const ConstraintBatchIndex& batch) const = 0;
    // L is read through the batch's multiplier indices, so it must reach the highest constraint
    // row in the batch.
    virtual void batch_values_adjoint_gradient(ConstVectorView X, ConstVectorView L,
                                               VectorView FX, VectorView AGX,
                                               const ConstraintBatchIndex& batch) const = 0;
    // Takes no L, since a Jacobian needs no multipliers. The KKT matrix and the locks are shared
    // by concurrent calls; kktLocations turns an entry number into a value slot, and an entry
    // number is the batch's kktStart plus an offset.
    virtual void batch_values_jacobian(ConstVectorView X, VectorView FX, KKTMatrix& kkt,
                                       ConstIntVectorView kktLocations,
                                       ConstIntVectorView columnLockIndex,
                                       ColumnLocks& columnLocks,
                                       const ConstraintBatchIndex& batch) const = 0;
    virtual void batch_values_adjoint_gradient_jacobian(
        ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX, KKTMatrix& kkt,
        ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
        ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) const = 0;
    // Has the same parameter list as the operation before it, so exchanging the two would compile
    // without complaint and show up only in the KKT values.
    virtual void batch_values_adjoint_gradient_jacobian_hessian(
        ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX, KKTMatrix& kkt,
        ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
        ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) const = 0;
    // nextEntry is read and advanced, and the batch is not const because its kktStart is filled
    // here. Batches that share one entry list are registered one after another, each continuing
    // where the last stopped.
    virtual void register_kkt_entries(IntVectorView kktRows, IntVectorView kktCols,
                                      int& nextEntry, int rowOffset, bool jacobian,
                                      bool hessian, ConstraintBatchIndex& batch) const = 0;
    // Must agree with what register_kkt_entries appends for the same two flags: the driver sizes
    // its arrays as elements times this count. With 15 entries, 10 elements must leave nextEntry
    // at 150, or the driver throws std::logic_error.
    virtual int kkt_entry_count(bool jacobian, bool hessian) const = 0;
  };

  // A layer placed on Base, which supplies the constructors, functor_type and functor(). Concept
  // is a virtual base, so layers that reach the same Concept by several paths share one subobject.
  // FunctionOperations has no general definition, so a functor without a specialisation fails to
  // compile here.
  template <class Base>
  struct Model : Base, virtual Concept {
    using Base::Base;
    using Ops = FunctionOperations<typename Base::functor_type>;

    void batch_values(ConstVectorView X, VectorView FX,
                      const ConstraintBatchIndex& batch) const override {
      // this-> is required: Base depends on a template parameter, and an unqualified functor()
      // would not be looked up in it.
      Ops::batch_values(this->functor(), X, FX, batch);
    }
    void batch_values_adjoint_gradient(ConstVectorView X, ConstVectorView L, VectorView FX,
                                       VectorView AGX,
                                       const ConstraintBatchIndex& batch) const override {
      Ops::batch_values_adjoint_gradient(this->functor(), X, L, FX, AGX, batch);
    }
    void batch_values_jacobian(ConstVectorView X, VectorView FX, KKTMatrix& kkt,
                               ConstIntVectorView kktLocations,
                               ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                               const ConstraintBatchIndex& batch) const override {
      // The matrix and the locks go on by reference, so all threads add into the same values and
      // contend for the same locks.
      Ops::batch_values_jacobian(this->functor(), X, FX, kkt, kktLocations, columnLockIndex,
                                 columnLocks, batch);
    }
    void batch_values_adjoint_gradient_jacobian(
        ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX, KKTMatrix& kkt,
        ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
        ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) const override {
      Ops::batch_values_adjoint_gradient_jacobian(this->functor(), X, L, FX, AGX, kkt,
                                                  kktLocations, columnLockIndex, columnLocks,
                                                  batch);
    }
    void batch_values_adjoint_gradient_jacobian_hessian(
        ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX, KKTMatrix& kkt,
        ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
        ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) const override {
      Ops::batch_values_adjoint_gradient_jacobian_hessian(this->functor(), X, L, FX, AGX, kkt,
                                                          kktLocations, columnLockIndex,
                                                          columnLocks, batch);
    }
    void register_kkt_entries(IntVectorView kktRows, IntVectorView kktCols, int& nextEntry,
                              int rowOffset, bool jacobian, bool hessian,
                              ConstraintBatchIndex& batch) const override {
      // nextEntry and batch are passed on by reference; with copies, the caller would see neither
      // the advance nor the recorded starts.
      Ops::register_kkt_entries(this->functor(), kktRows, kktCols, nextEntry, rowOffset,
                                jacobian, hessian, batch);
    }
    int kkt_entry_count(bool jacobian, bool hessian) const override {
      // The functor is passed as well, so the count may depend on the object and not just on its
      // type.
      return Ops::kkt_entry_count(this->functor(), jacobian, hessian);
    }
  };
};

// Describes a function without evaluating it. The sizes are ordinary run-time values taken from
// the functor, so a caller can ask for them without knowing the functor's type.
struct SizableSpec {
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string type_name() const = 0;
    virtual int input_rows() const = 0;
    virtual int output_rows() const = 0;
    // Whether the function offers its four-lane forms.
    virtual bool is_vectorizable() const = 0;
  };

  template <class Base>
  struct Model : Base, virtual Concept {
    using Base::Base;
    using Ops = FunctionOperations<typename Base::functor_type>;

    std::string type_name() const override {
      // The one operation in this layer that does not go through FunctionOperations. It names the
      // held functor's type, not that of the erased wrapper around it.
      return readable_type_name<typename Base::functor_type>();
    }
    int input_rows() const override { return Ops::input_rows(this->functor()); }
    int output_rows() const override { return Ops::output_rows(this->functor()); }
    bool is_vectorizable() const override { return Ops::is_vectorizable(this->functor()); }
  };
};

// Neither template parameter appears in the operations: each pair gives a distinct Concept type
// with the same signatures in the same order. As in the constraint spec, the position of each
// function is fixed.
template <int IR, int OR>
struct DenseFunctionSpec {
  struct Concept {
    virtual ~Concept() = default;
    virtual DomainMatrix input_domain() const = 0;
    // Whether the function is linear in its inputs (its Hessians vanish).
    virtual bool is_linear() const = 0;
    // The only operation here that is not const. It may change the functor, so it must not overlap
    // with an evaluation of the same object on another thread.
    virtual void set_option_flag(bool flag) = 0;
    // The lane forms have names of their own instead of overloading the scalar ones. Overloads
    // could be grouped differently in the virtual table by some compilers, whereas distinct names
    // keep declaration order.
    virtual void compute_lanes(ConstPacketVectorView x, PacketVectorView fx) const = 0;
    // The views are passed by value, but results are written to the memory they refer to, so the
    // caller must provide storage of the right size beforehand.
    virtual void compute(ConstVectorView x, VectorView fx) const = 0;
    virtual void compute_jacobian_lanes(ConstPacketVectorView x, PacketVectorView fx,
                                        PacketMatrixView jx) const = 0;
    virtual void compute_jacobian(ConstVectorView x, VectorView fx, MatrixView jx) const = 0;
    // One call delivers value, Jacobian, adjoint gradient and adjoint Hessian, which lets the
    // functor share intermediate work. lambda is an input although it stands last, after the
    // outputs.
    virtual void compute_jacobian_adjointgradient_adjointhessian_lanes(
        ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
        PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) const = 0;
    // gx and hx run over the inputs and lambda over the outputs: with 6 inputs and 3 outputs, jx
    // is 3 x 6, gx has 6 entries, hx is 6 x 6 and lambda has 3.
    virtual void compute_jacobian_adjointgradient_adjointhessian(
        ConstVectorView x, VectorView fx, MatrixView jx, VectorView gx, MatrixView hx,
        ConstVectorView lambda) const = 0;
    // Dense matrix operations the toolkit runs through the function's own code.
    virtual void scale(MatrixView target, double s) const = 0;
    // This operation and the next two have identical signatures, so the compiler cannot catch a
    // mix-up between them or a change in their order.
    virtual void subtract(MatrixView target, ConstMatrixView source) const = 0;
    virtual void add(MatrixView target, ConstMatrixView source) const = 0;
    virtual void assign(MatrixView target, ConstMatrixView source) const = 0;
    // In Eigen's usage, noalias means that the product may be written straight into the target,
    // which must then not overlap left or right: an entry overwritten early would be read again as
    // an operand.
    virtual void subtract_product_noalias(MatrixView target, ConstMatrixView left,
                                          ConstMatrixView right) const = 0;
    virtual void add_product_noalias(MatrixView target, ConstMatrixView left,
                                     ConstMatrixView right) const = 0;
    virtual void assign_product_noalias(MatrixView target, ConstMatrixView left,
                                        ConstMatrixView right) const = 0;
    // The three forms without the suffix repeat the order subtract, add, assign. In Eigen's usage
    // a plain product is evaluated into a temporary first, so the target may also be an operand,
    // as in A = A * B.
    virtual void subtract_product(MatrixView target, ConstMatrixView left,
                                  ConstMatrixView right) const = 0;
    virtual void add_product(MatrixView target, ConstMatrixView left,
                             ConstMatrixView right) const = 0;
    virtual void assign_product(MatrixView target, ConstMatrixView left,
                                ConstMatrixView right) const = 0;
  };

  // Built like the other layers: it holds no data of its own and adds no checks of sizes or
  // overlap, so the preconditions of each operation pass unchanged to the functor's
  // specialisation.
  template <class Base>
  struct Model : Base, virtual Concept {
    using Base::Base;
    using Ops = FunctionOperations<typename Base::functor_type>;

    DomainMatrix input_domain() const override { return Ops::input_domain(this->functor()); }
    bool is_linear() const override { return Ops::is_linear(this->functor()); }
    // Needs the non-const functor() of Base, because the specialisation takes F& here and const F&
    // everywhere else.
    void set_option_flag(bool flag) override { Ops::set_option_flag(this->functor(), flag); }
    void compute_lanes(ConstPacketVectorView x, PacketVectorView fx) const override {
      Ops::compute_lanes(this->functor(), x, fx);
    }
    void compute(ConstVectorView x, VectorView fx) const override {
      Ops::compute(this->functor(), x, fx);
    }
    void compute_jacobian_lanes(ConstPacketVectorView x, PacketVectorView fx,
                                PacketMatrixView jx) const override {
      Ops::compute_jacobian_lanes(this->functor(), x, fx, jx);
    }
    void compute_jacobian(ConstVectorView x, VectorView fx, MatrixView jx) const override {
      Ops::compute_jacobian(this->functor(), x, fx, jx);
    }
    void compute_jacobian_adjointgradient_adjointhessian_lanes(
        ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx, PacketVectorView gx,
        PacketMatrixView hx, ConstPacketVectorView lambda) const override {
      // The argument order is kept exactly. fx and gx have one type, as do jx and hx, so a swapped
      // pair would compile and fill the wrong outputs.
      Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(this->functor(), x, fx, jx, gx,
                                                                 hx, lambda);
    }
    void compute_jacobian_adjointgradient_adjointhessian(ConstVectorView x, VectorView fx,
                                                         MatrixView jx, VectorView gx,
                                                         MatrixView hx,
                                                         ConstVectorView lambda) const override {
      Ops::compute_jacobian_adjointgradient_adjointhessian(this->functor(), x, fx, jx, gx, hx,
                                                           lambda);
    }
    void scale(MatrixView target, double s) const override {
      // The dense operations also receive the functor first, although their operands all arrive
      // through the views, so a specialisation must accept it here too.
      Ops::scale(this->functor(), target, s);
    }
    void subtract(MatrixView target, ConstMatrixView source) const override {
      Ops::subtract(this->functor(), target, source);
    }
    void add(MatrixView target, ConstMatrixView source) const override {
      Ops::add(this->functor(), target, source);
    }
    void assign(MatrixView target, ConstMatrixView source) const override {
      Ops::assign(this->functor(), target, source);
    }
    void subtract_product_noalias(MatrixView target, ConstMatrixView left,
                                  ConstMatrixView right) const override {
      Ops::subtract_product_noalias(this->functor(), target, left, right);
    }
    void add_product_noalias(MatrixView target, ConstMatrixView left,
                             ConstMatrixView right) const override {
      Ops::add_product_noalias(this->functor(), target, left, right);
    }
    void assign_product_noalias(MatrixView target, ConstMatrixView left,
                                ConstMatrixView right) const override {
      Ops::assign_product_noalias(this->functor(), target, left, right);
    }
    void subtract_product(MatrixView target, ConstMatrixView left,
                          ConstMatrixView right) const override {
      Ops::subtract_product(this->functor(), target, left, right);
    }
    void add_product(MatrixView target, ConstMatrixView left,
                     ConstMatrixView right) const override {
      Ops::add_product(this->functor(), target, left, right);
    }
    void assign_product(MatrixView target, ConstMatrixView left,
                        ConstMatrixView right) const override {
      Ops::assign_product(this->functor(), target, left, right);
    }
  };
};

// Copying the held functor into a fresh model of another erased kind. The Model layers are
// defined in vector_function.h, once the target types are complete.
template <class Target>
struct SingleDeepCopySpec;

// The general template is only declared, so a target kind without a specialisation does not
// compile.
template <>
struct SingleDeepCopySpec<ConstraintInterface> {
  struct Concept {
    virtual ~Concept() = default;
    // The source is const and the target is an existing object passed by reference, so the caller
    // creates the target and keeps ownership of it.
    virtual void copy_into_constraint(ConstraintInterface& target) const = 0;
  };
  // Only declared at this point; code that instantiates it must also see the definition, or it
  // meets an incomplete type.
  template <class Base>
  struct Model;
};

// One partial specialisation serves every size pair, and each pair yields a separate Concept with
// its own copy_into_function.
template <int IR, int OR>
struct SingleDeepCopySpec<detail::GFTE<IR, OR>> {
  struct Concept {
    virtual ~Concept() = default;
    virtual void copy_into_function(detail::GFTE<IR, OR>& target) const = 0;
  };
  template <class Base>
  struct Model;
};

// Groups copy interfaces into one; its Concept joins theirs and adds nothing.
template <class... Copies>
struct DeepCopySpecOverloaded {
  // Overloads inherited from different bases are not merged in C++. When several function targets
  // are joined, an unqualified copy_into_function is ambiguous here, so a call has to go through
  // the Concept of the wanted copy spec.
  struct Concept : virtual Copies::Concept... {
    // override needs a base destructor to replace, so an empty list of copies does not compile.
    ~Concept() override = default;
  };
  // Overrides nothing itself. The implementations come from the stacked copy layers, and they
  // count for this Concept only because both sides inherit the single Concepts virtually; a plain
  // base would leave its pure functions unimplemented and the model abstract.
  template <class Base>
  struct Model : rubber_types::detail::Stack<Base, Copies...>::type, virtual Concept {
    using Layers = typename rubber_types::detail::Stack<Base, Copies...>::type;
    using Layers::Layers;
  };
};

}  // namespace ASSET
